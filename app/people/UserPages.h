#pragma once
// What the pages that show any user (credit, honours) share: their title and the request
// that brings the page user's record.

#include "PeopleLinks.h"
#include "Request.h"

#include <functional>

namespace kuvo::people {

// "user_info/get" for the page user under the loading overlay: by the user's id, or with no
// parameters (the server answers for the current user) when the page has no user. A 200
// makes the reply the page user: a new record, or, without an id, the current user's saved
// record. Then `shown` runs. The reply's other codes are told as toasts of "error_msg", 410
// logs in again, a failure is only logged. `user` belongs to the screen that sends the
// request (the flow holds that screen until the reply has been handled).
kuvo::Request pageUserRequest(KuvoUserModles& user, std::function<void()> shown);

} // namespace kuvo::people
