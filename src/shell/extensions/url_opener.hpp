#pragma once
// The URL-opener extension, component "opener": the one place where the program hands a
// URL to the desktop's handler. The program's command `open_external_url` opens through
// `open_with_desktop_handler`; the page's own operations are checked against the grants
// like every shell operation (the program grants none of them):
//
//   open_url {url, with?}   -> null; only URLs of the scope ("mailto:", "tel:", "http://",
//                              "https://"); `with` (a named program) is refused
//   open_path, reveal_item_in_dir -> an error: the program opens no local paths
#include <memory>
#include <string>

#include "common/result.hpp"
#include "shell/extensions/extension.hpp"

namespace velmor::shell {

// Starts the desktop's default handler for `url` and does not wait for it. The error is
// the desktop's text.
Status<std::string> open_with_desktop_handler(const std::string& url);

// Whether the opener's scope lets a page open `url`.
bool opener_scope_allows(std::string_view url);

std::shared_ptr<Extension> make_url_opener();

}  // namespace velmor::shell
