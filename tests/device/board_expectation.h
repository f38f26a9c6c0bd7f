/* What the emulated board expects of an image's header: the values the
   device tests pack (chip CHIP, project BOARD, start_addr 0x08004000 in an
   application area up to 0x0807FFFF, chip code AB, file type 4). The
   program on the board checks with it, and the test that predicts its
   verdicts on the host too. */
#ifndef FWPACK_TEST_BOARD_EXPECTATION_H
#define FWPACK_TEST_BOARD_EXPECTATION_H

#define FWPACK_TEST_BOARD \
  { "CHIP", "BOARD", "AB", 1, 0x08004000u, 0x0807FFFFu, 1, 4u }

#endif
