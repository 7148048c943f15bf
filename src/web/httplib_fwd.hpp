// The local server's request and answer, named without cpp-httplib's header,
// which only the files that serve include.
#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib
