// Linked with -Wl,--wrap=srtp_create: every session creation in this test binary passes
// here, and a test can make libsrtp2 refuse it.
#include "srtp_create_seam.h"

#include <atomic>

extern "C" srtp_err_status_t __real_srtp_create(srtp_t* session, const srtp_policy_t* policy);

namespace {
std::atomic<bool> g_refuse{false};
}

void SetSrtpCreateRefused(bool refused) { g_refuse = refused; }

extern "C" srtp_err_status_t __wrap_srtp_create(srtp_t* session, const srtp_policy_t* policy) {
  if (g_refuse) {
    return srtp_err_status_alloc_fail;
  }
  return __real_srtp_create(session, policy);
}
