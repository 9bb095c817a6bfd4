#pragma once
// The calling thread's last socket error, as the Windows Sockets number that the error
// texts of the HTTP client are keyed by.

namespace platform {

// The Windows Sockets number of an errno value; 0 stays 0, unknown values give 10000 + the
// value's Winsock offset where one exists, else the errno value itself.
int WinsockCodeOfErrno(int error);
// The thread's errno, mapped.
int LastSocketErrorAsWinsock();

}  // namespace platform
