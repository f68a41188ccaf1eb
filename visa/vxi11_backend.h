// LAN instruments (TCPIP<board>::<host>::<device name>::INSTR) over VXI-11: a session's
// writes and reads become device_write and device_read calls on the instrument's core
// channel, its time-out goes to the instrument with every call, and the instrument's
// errors become VISA statuses.
#pragma once

#include "resource_backend.h"

namespace visa {

ResourceBackend& Vxi11Backend();

}  // namespace visa
