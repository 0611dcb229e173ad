// Round trip of a trivial command (page -> native -> page) and the memory of one window,
// against a bare WebKitGTK window showing the same page, measured in the same run. The page
// is the shell tests' small test page (tests/shell/test_page.hpp), not the program's own:
// the program's window with its real page is measured by bench/window-memory.
//
//   shell_roundtrip_bench [calls]      (inside the virtual desktop)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tuple>

#include "child_process.hpp"
#include "harness.hpp"
#include "shell/app.hpp"
#include "test_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmup = 2000;  // calls left out of the figures while the page's script warms up
using namespace velmor::shell;

// PSS and private dirty memory (kB) summed over `root` and its descendants, and how many processes.
std::tuple<long, int, long> pss_of_tree(pid_t root) {
    // Maps each pid under /proc to its parent; entries that are not numbers give atoi 0 and are
    // skipped, and a process that exits mid-scan yields no stat line and is skipped.
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The command name in stat is in parentheses and may itself contain spaces or ')', so
            // parsing starts after the last ')': skipping ") " leaves the state letter, then the
            // parent pid.
            const auto close = line.rfind(')');
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    long total = 0, private_kb = 0;
    int count = 0;
    for (const auto& [pid, ppid] : parent) {
        // Walks up the parents until reaching root, pid 1, or a pid missing from the map (taken as
        // 0); only processes whose chain reaches root are counted, root itself included since its
        // walk stops at once.
        pid_t p = pid;
        while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
        if (p != root) continue;
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        long kb;
        bool counted = false;
        // smaps_rollup lines read as "Key: value kB", so the number after "Pss:" or
        // "Private_Dirty:" is added; counted makes each process count once, and an unreadable file
        // adds nothing.
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> kb;
                total += kb;
                if (!counted) ++count;
                counted = true;
            } else if (key == "Private_Dirty:") {
                rollup >> kb;
                private_kb += kb;
            }
        }
    }
    return {total, count, private_kb};
}

// Measures after the page has been idle for a while, so both sides are compared settled.
void measure_later(int settle_ms) {
    // A one-shot timer that prints "pss total processes private" for the parent to parse, then
    // ends the whole process with exit, so the return after it is never reached.
    g_timeout_add(settle_ms, [](gpointer) -> gboolean {
        auto [kb, n, private_kb] = pss_of_tree(getpid());
        std::printf("pss %ld %d %ld\n", kb, n, private_kb);
        std::fflush(stdout);
        std::exit(0);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

struct Stats {
    double median, p99;
};
// Index picks after sorting: for 9,999 gaps the median is element 4999 and p99 element min(9998,
// 9899) = 9899; callers always pass at least one value.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// calls == 0: the page only loads and reports, for the memory figure.
int run_shell(int calls) {
    velmor::shell::testing::Worker commands;
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(2 * calls + 1);
    AppConfig config;
    config.identifier = "com.velmor.tracker.pro";
    config.title = "Velmor Bench";
    // The route after '#' picks what the test page does: the round trips when there are calls,
    // otherwise only loading and reporting.
    config.window = {"tracker", "Velmor Bench", calls > 0 ? "index.html#/roundtrip" : "index.html#/idle", 400, 720,
                     380, 680};
    config.pages = velmor::shell::testing::test_page_files();
    config.commands = [&](CommandCall call) {
        if (call.name == "bench_count") {
            // The page asks how many pings to send; with calls = 3 that is 2007, indices 0 to
            // 2006: 0 to 2002 answered from the worker, 2003 to 2006 on the UI thread, the last
            // arrival closing the final gap.
            call.reply.success(kWarmup + 2 * calls + 1);
        } else if (call.name == "ping") {
            arrivals.push_back(Clock::now());
            // First half answered from a command thread as the program's dispatcher does,
            // second half on the UI thread.
            if (arrivals.size() > static_cast<size_t>(kWarmup + calls)) {
                call.reply.success(nullptr);
            } else {
                // The reply is copied into the job, so it can be answered after this handler has
                // returned true.
                commands.post([reply = call.reply] { reply.success(nullptr); });
            }
        } else if (call.name == "report" && calls == 0) {
            call.reply.success(nullptr);
            measure_later(3000);
        } else if (call.name == "report") {
            call.reply.success(nullptr);
            // Gaps between consecutive arrivals inside [from, to), skipping the gap into from, so
            // the figures never straddle the warmup or the switch between answering paths.
            auto ms = [&](size_t from, size_t to) {
                std::vector<double> v;
                for (size_t i = from + 1; i < to; ++i)
                    v.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
                return stats(v);
            };
            auto thread = ms(kWarmup, kWarmup + calls);
            auto ui = ms(kWarmup + calls, arrivals.size());
            // One line per path, "ui median p99" and "thread median p99", which main's collect
            // files under those keys.
            std::printf("ui %.4f %.4f\nthread %.4f %.4f\n", ui.median, ui.p99, thread.median, thread.p99);
            std::fflush(stdout);
            // WebKit's JS and allocator heaps give back what the burst took within ~20 s.
            measure_later(20000);
        } else {
            // Any other name is left unhandled.
            return false;
        }
        return true;
    };
    auto built = App::build(std::move(config));
    if (!built) return 101;
    return built.value()->run();
}

// WebKit's own floor: a bare view whose message handler answers inside the signal, with
// no bridge, no JSON and no thread hop.
int run_floor(int calls) {
    // arrivals and total are static because the handler is a captureless lambda turned into a
    // plain function pointer, which can reach only static state.
    gtk_init(nullptr, nullptr);
    static std::vector<Clock::time_point> arrivals;
    static int total;
    total = kWarmup + calls;
    arrivals.reserve(total);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::floor",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         arrivals.push_back(Clock::now());
                         // Returning the message's own value resolves the page's await, so it
                         // posts the next message only after this reply.
                         webkit_script_message_reply_return_value(reply, value);
                         // After the last of kWarmup + calls messages, the gaps from index kWarmup
                         // + 1 on are summarised and printed as "floor median p99", and the
                         // process exits.
                         if (arrivals.size() == static_cast<size_t>(total)) {
                             std::vector<double> v;
                             for (size_t i = kWarmup + 1; i < arrivals.size(); ++i)
                                 v.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
                             auto s = stats(v);
                             std::printf("floor %.4f %.4f\n", s.median, s.p99);
                             std::fflush(stdout);
                             std::exit(0);
                         }
                         return TRUE;
                     }), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    // One message at a time, each awaited, in the same count as the shell run's warmup plus calls.
    const std::string page = "<!doctype html><script>(async () => { for (let i = 0; i < " + std::to_string(kWarmup + calls) +
                             "; i++) await window.webkit.messageHandlers.floor.postMessage('x'); })();</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

int run_bare() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                         // Measures 3 s after loading finishes, the same settle the idle shell run
                         // waits after its report.
                         if (e == WEBKIT_LOAD_FINISHED) measure_later(3000);
                     }), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), velmor::shell::testing::kIndexHtml, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--shell") return run_shell(argc > 2 ? std::atoi(argv[2]) : 10000);
    if (mode == "--bare") return run_bare();
    if (mode == "--floor") return run_floor(argc > 2 ? std::atoi(argv[2]) : 10000);

    // Without a mode the program runs itself four times as children (shell with calls, idle shell,
    // bare view, floor), so each figure comes from fresh processes.
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string self = "/proc/self/exe";
    char path[4096];
    // readlink writes no terminator, so one byte is kept free for it.
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = '\0';

    std::map<std::string, std::vector<std::string>> shell_out, idle_out, bare_out, floor_out;
    // Splits each line into a key and its words, e.g. "pss 183000 4 61000" files three values
    // under "pss"; reading ends when read_line returns nothing within 300 s.
    auto collect = [](velmor::testing::ChildProcess& child, std::map<std::string, std::vector<std::string>>& out) {
        while (auto line = child.read_line(std::chrono::seconds(300))) {
            std::istringstream words(*line);
            std::string key, w;
            words >> key;
            while (words >> w) out[key].push_back(w);
        }
        return child.wait();
    };
    {
        velmor::testing::ChildProcess shell({path, "--shell", std::to_string(calls)});
        collect(shell, shell_out);
    }
    {
        velmor::testing::ChildProcess idle({path, "--shell", "0"});
        collect(idle, idle_out);
    }
    {
        velmor::testing::ChildProcess bare({path, "--bare"});
        collect(bare, bare_out);
    }
    {
        velmor::testing::ChildProcess floor({path, "--floor", std::to_string(calls)});
        collect(floor, floor_out);
    }
    // Each child must have printed its lines; a crash or timeout leaves a key short and nothing is
    // reported.
    if (floor_out["floor"].size() < 2 || shell_out["ui"].size() < 2 || shell_out["pss"].size() < 3 || idle_out["pss"].size() < 3 || bare_out["pss"].size() < 3) {
        std::fprintf(stderr, "a measurement did not finish\n");
        return 1;
    }
    // The idle run (0 calls) gives the shell's baseline memory; the round-trip run's figure, taken
    // 20 s after its burst, is reported separately as busy.
    const double shell_mb = std::stod(idle_out["pss"][0]) / 1024.0;
    const double busy_mb = std::stod(shell_out["pss"][0]) / 1024.0;
    const double bare_mb = std::stod(bare_out["pss"][0]) / 1024.0;
    std::printf("command round trip, page -> native -> page, %d calls each (goal: median < 0.2 ms)\n", calls);
    std::printf("  answered on the UI thread:      median %s ms, p99 %s ms\n", shell_out["ui"][0].c_str(),
                shell_out["ui"][1].c_str());
    std::printf("  answered from a command thread: median %s ms, p99 %s ms\n", shell_out["thread"][0].c_str(),
                shell_out["thread"][1].c_str());
    std::printf("  bare WebKit message handler, answered in the signal (floor): median %s ms, p99 %s ms\n",
                floor_out["floor"][0].c_str(), floor_out["floor"][1].c_str());
    std::printf("memory, PSS summed over all processes, one 400x720 window showing the shell tests' test page\n"
                "(tests/shell/test_page.hpp, not the program's page: bench/window-memory measures that one)\n");
    std::printf("  velmor shell:   %.1f MB in %s processes\n", shell_mb, idle_out["pss"][1].c_str());
    std::printf("  bare WebKitGTK: %.1f MB in %s processes\n", bare_mb, bare_out["pss"][1].c_str());
    std::printf("  ratio: %.3f\n", shell_mb / bare_mb);
    std::printf("  velmor shell 20 s after the round trips above: %.1f MB (ratio %.3f)\n", busy_mb, busy_mb / bare_mb);
    // PSS shares library pages with every other WebKit process on the machine; private
    // memory is what is ours alone, so it is the steadier comparison on a busy machine.
    const double shell_priv = std::stod(idle_out["pss"][2]) / 1024.0;
    const double busy_priv = std::stod(shell_out["pss"][2]) / 1024.0;
    const double bare_priv = std::stod(bare_out["pss"][2]) / 1024.0;
    std::printf("private dirty memory: velmor %.1f MB idle, %.1f MB after the round trips; bare %.1f MB "
                "(ratios %.3f, %.3f)\n", shell_priv, busy_priv, bare_priv, shell_priv / bare_priv, busy_priv / bare_priv);
    return 0;
}
