/* The firmware's versions, for the firmware and for fwpack's tool mode 3. */
#define SoftVersion "V3.1.0"
#define HardwareVersion "HW-C4"
