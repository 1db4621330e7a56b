#pragma once

// Brings the named network interface up or down (SIOCSIFFLAGS); throws
// std::runtime_error on failure. Needs CAP_NET_ADMIN.
void setInterfaceUp(const char* name, bool up);
