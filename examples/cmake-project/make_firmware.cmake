# Makes a firmware file from a text: the text repeated to a few kilobytes,
# different for each part.
file(READ "${SOURCE}" text)
string(REPEAT "${PART}:${text}" 60 firmware)
file(WRITE "${OUTPUT}" "${firmware}")
