#pragma once
// The URL-opener extension, component "opener": the one place where the program hands a
// URL to the desktop's handler, and the one rule of what it hands over. The program's
// command `open_external_url` opens through `open_in_scope`; the page's own operations are
// checked against the grants like every shell operation (the program grants none of them):
//
//   open_url {url, with?}   -> null; only URLs of the scope ("mailto:", "tel:", "http://",
//                              "https://"); `with` (a named program) is refused
//   open_path, reveal_item_in_dir -> an error: the program opens no local paths
#include <memory>
#include <string>

#include "common/result.hpp"
#include "shell/extensions/extension.hpp"

namespace velmor::shell {

// Starts the desktop's default handler for `url` when the opener's scope allows it, and
// does not wait for it. A URL of another scheme (a local file, a share, a remote shell) is
// refused with "not allowed to open url " and the URL, and nothing is started; otherwise
// the error is the desktop's text.
Status<std::string> open_in_scope(const std::string& url);

// Whether the opener's scope lets a page open `url`.
bool opener_scope_allows(std::string_view url);

std::shared_ptr<Extension> make_url_opener();

}  // namespace velmor::shell
