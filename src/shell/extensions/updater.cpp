/*
 * The updater extension looks up a newer signed release at the configured endpoints, downloads and
 * verifies its artefact, and puts it in place of the executable file. configure stores the
 * settings in settings_ under mutex_, and each operation works on its own copy of them. check
 * keeps what it found in pending_. download uses pending_, or searches again, and keeps the
 * verified file in downloaded_; install takes downloaded_ and replaces the target. Every operation
 * is posted to worker_ and replies from there, so they run one at a time.
 */
#include "shell/extensions/updater.hpp"

#include <mutex>
#include <optional>

#include "shell/extensions/minisign.hpp"
#include "shell/extensions/serial_worker.hpp"
#include "shell/extensions/update_artefact.hpp"
#include "shell/extensions/update_fetch.hpp"
#include "shell/extensions/update_install.hpp"
#include "shell/extensions/update_release.hpp"

namespace velmor::shell {

namespace {

using Kind = UpdateError::Kind;
using nlohmann::json;

// The manifest is limited to 1024 * 1024 bytes (1 MiB), against 128 MiB for an artefact below.
constexpr FetchLimits kManifestLimits{1024 * 1024, 60};
// The program's executable is some tens of MiB even with its debugging information; an
// artefact many times that is no release of it and is refused before it is read.
constexpr FetchLimits kArtefactLimits{128 * 1024 * 1024, 1800};

// Each operation copies this out whole through settings(), so a configure that runs meanwhile
// changes nothing halfway through a request.
struct Settings {
    bool active = false;
    std::vector<std::string> endpoints;
    std::string pubkey;
    // Derived from the endpoint list in configure, never read from the settings JSON.
    bool loopback_allowed = false;  // every endpoint is on loopback: a development build
    // Kept when the context gives no version; it is the running version that find_release compares
    // releases against.
    std::string version = "0.0.0";
    std::string user_agent = "velmor-updater";
};

// A release together with its verified artefact, so install needs nothing else.
struct Download {
    Release release;
    Artefact artefact;
};

// shared_from_this in operations() needs the Updater to be owned by a shared_ptr, as make_updater
// does.
class Updater final : public Extension, public std::enable_shared_from_this<Updater> {
public:
    explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

    std::string_view component() const override { return "updater"; }

    // Missing or wrongly typed keys keep the defaults, and non-string endpoints are skipped. The
    // whole Settings is replaced at once under the lock.
    void configure(const ExtensionContext& context) override {
        Settings s;
        const json& j = context.settings;
        if (j.is_object()) {
            s.active = j.value("active", false);
            if (auto e = j.find("endpoints"); e != j.end() && e->is_array()) {
                for (const auto& url : *e)
                    if (url.is_string()) s.endpoints.push_back(url.get<std::string>());
            }
            if (auto k = j.find("pubkey"); k != j.end() && k->is_string()) s.pubkey = k->get<std::string>();
        }
        s.loopback_allowed = release_endpoints_on_loopback(s.endpoints);
        if (!context.version.empty()) s.version = context.version;
        // For example an empty product title and version "1.2.0" give "velmor-updater/1.2.0".
        s.user_agent = (context.product_title.empty() ? std::string("velmor-updater") : context.product_title) + "/" +
                       s.version;
        {
            std::lock_guard lock(mutex_);
            settings_ = std::move(s);
        }
        // An install killed before its rename left its copy beside the program: the next
        // start takes it away (a few calls, and none where the user cannot write).
        if (auto target = install_target()) remove_install_leftovers(*target);
    }

    std::vector<ShellOperation> operations() override {
        struct Row {
            const char* name;
            Result<json, UpdateError> (Updater::*run)();
        };
        static constexpr Row kRows[] = {
            {"check", &Updater::check},
            {"download", &Updater::download},
            {"install", &Updater::install},
            {"download_and_install", &Updater::download_and_install},
        };
        std::vector<ShellOperation> out;
        // Each handler holds the Updater strongly, but each posted job holds it only weakly: a job
        // that runs once the Updater is gone returns and sends no reply.
        std::shared_ptr<Updater> owner = shared_from_this();
        for (const Row& row : kRows) {
            out.push_back({"updater", row.name, [owner, run = row.run](CommandCall call) {
                               std::weak_ptr<Updater> self = owner;
                               owner->worker_.post([self, run, reply = call.reply] {
                                   auto u = self.lock();
                                   if (!u) return;
                                   // Calls the member function this row names on the locked
                                   // Updater; its result becomes the success or failure reply.
                                   auto answer = ((*u).*run)();
                                   if (answer)
                                       reply.success(std::move(*answer));
                                   else
                                       reply.failure(answer.error().display());
                               });
                           }});
        }
        return out;
    }

private:
    Settings settings() {
        std::lock_guard lock(mutex_);
        return settings_;
    }

    // Checked in order (inactive, then no endpoint, then the key), so an inactive updater never
    // reports a bad key.
    Result<minisign::PublicKey, UpdateError> ready(const Settings& s) {
        if (!s.active) return fail(UpdateError{Kind::Inactive, {}});
        if (s.endpoints.empty()) return fail(UpdateError{Kind::NoEndpoint, {}});
        return minisign::parse_public_key(s.pubkey);
    }

    // The newest release the endpoints offer when it is newer than the running version.
    Result<std::optional<Release>, UpdateError> find_release() {
        // Endpoints are tried in order. Only a failed fetch moves on to the next; the first
        // endpoint that answers decides, even when its manifest is invalid.
        const Settings s = settings();
        auto key = ready(s);
        if (!key) return fail(key.error());
        auto current = parse_version(s.version);
        if (!current) return fail(UpdateError{Kind::Manifest, "invalid running version " + s.version});

        std::optional<UpdateError> last;
        for (const std::string& endpoint : s.endpoints) {
            auto body = http_get(endpoint, s.user_agent, kManifestLimits, s.loopback_allowed);
            if (!body) {
                last = body.error();
                continue;  // the next endpoint may answer
            }
            auto release = parse_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()),
                                          update_target());
            if (!release) return fail(release.error());
            // Nothing newer is not an error: the result is an empty optional.
            if (compare_versions(release->version, *current) <= 0) return std::optional<Release>();
            // A signature that cannot be ours is refused before anything is fetched.
            auto signature = minisign::parse_signature(release->signature);
            if (!signature) return fail(signature.error());
            // Comparing key ids first refuses a foreign signature with a clear message before any
            // verification.
            if (signature->key_id != key->key_id)
                return fail(UpdateError{Kind::Signature, "the release was signed with another key"});
            // Nor is anything fetched for a signature made for another version, or from a
            // place that is not https.
            if (auto intact = minisign::verify_trusted_comment(*key, *signature); !intact) return fail(intact.error());
            if (auto named = check_signed_version(signature->trusted_comment, release->version, *current); !named)
                return fail(named.error());
            if (auto allowed = check_release_url(release->url, s.loopback_allowed); !allowed)
                return fail(allowed.error());
            return std::optional<Release>(std::move(*release));
        }
        // Reached only when every fetch failed, so `last` holds the last fetch error; an empty
        // endpoint list was already refused by ready.
        return fail(*last);
    }

    Result<json, UpdateError> check() {
        auto release = find_release();
        if (!release) return fail(release.error());
        {
            std::lock_guard lock(mutex_);
            // Stored even when empty, so a check that finds nothing clears a release an earlier
            // check found.
            pending_ = *release;
        }
        if (!*release) return json(nullptr);
        const Release& r = **release;
        return json{{"version", r.version.text},
                    {"currentVersion", settings().version},
                    {"date", r.pub_date ? json(*r.pub_date) : json(nullptr)},
                    {"body", r.notes ? json(*r.notes) : json(nullptr)}};
    }

    // pending_ is copied, not cleared, so a failed download can be tried again without a new
    // check.
    Result<json, UpdateError> download() {
        std::optional<Release> release;
        {
            std::lock_guard lock(mutex_);
            release = pending_;
        }
        if (!release) {
            auto found = find_release();
            if (!found) return fail(found.error());
            if (!*found) return fail(UpdateError{Kind::NoUpdate, {}});
            release = std::move(*found);
        }
        // The key and running version are read afresh, so the signed version is checked again
        // against the settings of this moment before the artefact is fetched.
        const Settings s = settings();
        auto key = ready(s);
        if (!key) return fail(key.error());
        auto signature = minisign::parse_signature(release->signature);
        if (!signature) return fail(signature.error());
        auto current = parse_version(s.version);
        if (!current) return fail(UpdateError{Kind::Manifest, "invalid running version " + s.version});
        if (auto named = check_signed_version(signature->trusted_comment, release->version, *current); !named)
            return fail(named.error());
        auto artefact = download_verified_artefact(release->url, s.user_agent, kArtefactLimits, s.loopback_allowed,
                                                   *key, *signature);
        if (!artefact) return fail(artefact.error());
        // Built before the release and artefact are moved into downloaded_.
        json answer{{"version", release->version.text}, {"contentLength", artefact->size()}};
        std::lock_guard lock(mutex_);
        // A new download replaces any earlier one.
        downloaded_ = Download{std::move(*release), std::move(artefact).value()};
        return answer;
    }

    Result<json, UpdateError> install() {
        std::optional<Download> update;
        {
            std::lock_guard lock(mutex_);
            // Taking downloaded_ out under the lock leaves it empty while the file is being
            // replaced.
            update.swap(downloaded_);
        }
        if (!update) return fail(UpdateError{Kind::NotDownloaded, {}});
        auto target = install_target();
        if (!target) return fail(target.error());
        if (auto done = replace_file_atomically(*target, update->artefact.fd(), update->artefact.size()); !done) {
            std::lock_guard lock(mutex_);
            // Put back only when no other download took the place, so a newer one is never
            // overwritten.
            if (!downloaded_) downloaded_ = std::move(update);  // may be tried again
            return fail(done.error());
        }
        std::lock_guard lock(mutex_);
        // After success nothing is pending or downloaded, so a second install fails with
        // NotDownloaded.
        pending_.reset();
        return json(nullptr);
    }

    Result<std::filesystem::path, UpdateError> install_target() const {
        // A file given in the options takes the place of the running executable.
        if (!options_.executable.empty()) return options_.executable;
        return running_executable();
    }

    Result<json, UpdateError> download_and_install() {
        auto got = download();
        // A failed download stops here; otherwise the answer is install's, null on success.
        if (!got) return fail(got.error());
        return install();
    }

    UpdaterOptions options_;
    std::mutex mutex_;
    Settings settings_;
    std::optional<Release> pending_;
    std::optional<Download> downloaded_;
    SerialWorker worker_;  // last: it goes first, before the state its jobs use
};

}  // namespace

// make_shared gives the ownership that shared_from_this in operations() relies on.
std::shared_ptr<Extension> make_updater(UpdaterOptions options) { return std::make_shared<Updater>(std::move(options)); }

}  // namespace velmor::shell
