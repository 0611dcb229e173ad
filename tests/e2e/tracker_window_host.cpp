// Shows a page build in the program's real window, assembled as main() assembles it, for
// looking at screens in WebKitGTK (the engine users see). Tests and tools only.
//
//   tracker_window_host PAGE_DIR ROUTE SESSION_JSON [THEME] [SAVE_DIR]
//
// PAGE_DIR is a page build (vite build --outDir), served under the program's scheme with
// the compiled-in policy for the build's web base (VELMOR_WEB_BASE in the environment,
// https://velmor.test when unset). The stored-session read answers SESSION_JSON (a file
// holding a PublicAuthSession); every other command is the program's own. THEME, "light"
// or "dark", is put into web storage before the page starts, as the settings window would.
// VELMOR_HOST_WINDOW names a row of the window table (diary, settings, about) whose sizes the
// window takes in place of the tracker window's; VELMOR_HOST_SIZE "min" opens it at its
// minimum size, "WxH" at that size.
//
// With SAVE_DIR (ROUTE the tracker with one contract selected), the window saves the tracker
// screen as it shows it, its script taken out, for the benches' anchors (bench/window-memory,
// bench/idle-cpu): "signed-in.html" once the panel is ready with no session, then it turns the
// session switch on and saves "session.html" once the first capture's preview is painted,
// the preview's pixels in "preview.png"; beside them a copy of the page's other files, so that
// SAVE_DIR is a site of its own. The program then ends.
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/base64.hpp"
#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "main/windows.hpp"
#include "shell/app.hpp"
#include "shell/page_files.hpp"

namespace {

using namespace velmor;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256_base64(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < sizeof digest; i += 3) {
        const unsigned n = digest[i] << 16 | (i + 1 < sizeof digest ? digest[i + 1] << 8 : 0) |
                           (i + 2 < sizeof digest ? digest[i + 2] : 0);
        out += table[n >> 18 & 63];
        out += table[n >> 12 & 63];
        out += i + 1 < sizeof digest ? table[n >> 6 & 63] : '=';
        out += i + 2 < sizeof digest ? table[n & 63] : '=';
    }
    return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
}

// Runs beside the page's script, from the page's own origin, and reaches the host through the
// same bridge as the page. A blob URL dies with its page: the preview goes along as its pixels
// (drawn at their natural size, so the saved page decodes as large an image as the window).
constexpr const char* kSaveScript = R"JS((() => {
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  const until = async (test) => { while (!test()) await wait(250); };
  const toggle = () => document.querySelector("button[role=switch]");
  const preview = () => document.querySelector("img[src^='blob:']");
  const save = async (name) => {
    const page = document.documentElement.cloneNode(true);
    for (const element of page.querySelectorAll("script, link[rel=modulepreload]")) element.remove();
    let png = null;
    const shown = preview();
    if (shown) {
      const canvas = document.createElement("canvas");
      canvas.width = shown.naturalWidth;
      canvas.height = shown.naturalHeight;
      canvas.getContext("2d").drawImage(shown, 0, 0);
      png = canvas.toDataURL("image/png").split(",")[1];
      page.querySelector("img[src^='blob:']").setAttribute("src", "/preview.png");
    }
    await window.__VELMOR__.invoke("host_save_page", { name, html: "<!doctype html>\n" + page.outerHTML, png });
  };
  (async () => {
    await until(() => toggle() && !toggle().disabled);
    await wait(3000);
    await save("signed-in");
    toggle().click();
    await until(() => preview() && preview().complete && preview().naturalWidth > 0);
    await wait(3000);
    await save("session");
    await window.__VELMOR__.invoke("host_save_done", {});
  })();
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: tracker_window_host PAGE_DIR ROUTE SESSION_JSON [light|dark] [SAVE_DIR]\n";
        return 2;
    }
    const fs::path page_dir = argv[1];
    const std::string route = argv[2];
    const std::string session = read_file(argv[3]);
    const std::string theme = argc > 4 ? argv[4] : "light";
    const fs::path save_dir = argc > 5 ? argv[5] : "";
    const char* web_base = std::getenv("VELMOR_WEB_BASE");

    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + fs::relative(entry.path(), page_dir).generic_string();
        std::string bytes = read_file(entry.path());
        if (entry.path().extension() == ".js") hashes.push_back("'sha256-" + sha256_base64(bytes) + "'");
        files.emplace_back(std::move(path), std::move(bytes));
    }
    // The theme goes into web storage from a script of the page's own origin, before the page's script.
    const std::string theme_script = "localStorage.setItem('velmor-theme', " + nlohmann::json(theme).dump() + ");\n";
    auto pages = std::make_shared<shell::StaticPageFiles>(
        config::content_security_policy(web_base && *web_base ? web_base : "https://velmor.test", hashes));
    for (auto& [path, bytes] : files) {
        if (path == "/index.html") {
            const auto head = bytes.find("<head>");
            if (head != std::string::npos) {
                bytes.insert(head + 6, std::string("<script src=\"/host-theme.js\"></script>") +
                                           (save_dir.empty() ? "" : "<script src=\"/host-save.js\"></script>"));
            }
        } else if (!save_dir.empty()) {
            write_file(save_dir / path.substr(1), bytes);
        }
        pages->add(path, bytes);
    }
    pages->add("/host-theme.js", theme_script);
    if (!save_dir.empty()) pages->add("/host-save.js", kSaveScript);

    const auto context = config::build_app_context();
    const auto extensions = app::build_extensions();
    auto cfg = app::program_config(context, app::extension_operations(extensions, context));
    cfg.pages = pages;
    cfg.window.url = "index.html#" + route;
    if (const char* label = std::getenv("VELMOR_HOST_WINDOW"); label && *label) {
        const app::WindowSpec* spec = app::find_window_spec(label);
        if (!spec) {
            std::cerr << "no window row " << label << "\n";
            return 2;
        }
        cfg.window.width = spec->width;
        cfg.window.height = spec->height;
        cfg.window.min_width = spec->min_width;
        cfg.window.min_height = spec->min_height;
    }
    if (const char* size = std::getenv("VELMOR_HOST_SIZE"); size && *size) {
        double width = 0, height = 0;
        if (std::string(size) == "min") {
            width = cfg.window.min_width;
            height = cfg.window.min_height;
        } else if (std::sscanf(size, "%lfx%lf", &width, &height) != 2) {
            std::cerr << "VELMOR_HOST_SIZE is min or WxH\n";
            return 2;
        }
        cfg.window.width = width;
        cfg.window.height = height;
    }
    auto dispatch = cfg.commands;
    cfg.commands = [dispatch, session, save_dir](shell::CommandCall call) {
        if (call.name == "auth_get_session") {
            call.reply.success(nlohmann::json::parse(session));
            return true;
        }
        if (!save_dir.empty() && call.name == "host_save_page" && call.args) {
            const auto& args = *call.args;
            write_file(save_dir / (args.at("name").get<std::string>() + ".html"), args.at("html").get<std::string>());
            if (args.at("png").is_string()) {
                const auto png = base64_decode_strict(args.at("png").get<std::string>());
                if (!png) {
                    std::cerr << "the preview came in broken\n";
                    std::exit(1);
                }
                write_file(save_dir / "preview.png", std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
            }
            call.reply.success(nullptr);
            return true;
        }
        if (!save_dir.empty() && call.name == "host_save_done") std::exit(0);
        return dispatch(std::move(call));
    };
    auto built = shell::App::build(std::move(cfg));
    if (!built.ok()) {
        std::cerr << built.error() << "\n";
        return 1;
    }
    return (*built)->run();
}
