#pragma once
#include <srtp2/srtp.h>

// While set, srtp_create fails as libsrtp2 does when it cannot allocate a session.
void SetSrtpCreateRefused(bool refused);
