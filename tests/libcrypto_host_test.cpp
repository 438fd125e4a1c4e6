// A host that uses libcrypto itself, with a configuration of its own, and
// opens a plugin that digests through the stand-in host library's SHA-1 on
// eight threads. Whether the host sets libcrypto up before it opens the
// plugin or after the plugin's digests, its settings are those of its own
// configuration, its digests work as that configuration says, and the
// plugin's digests are right. The process's configuration file
// (OPENSSL_CONF) would leave the default context without any digest: a
// SHA-1 that loaded it, or that went through the default context, shows.
#include "support/child_run.h"
#include "support/deadline.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Loaded into the default context by anything that loads the process's
// configuration: only the null provider, which has no algorithms.
const char kProcessConfig[] = "openssl_conf = init\n"
                              "[init]\n"
                              "providers = providers\n"
                              "[providers]\n"
                              "null = null_provider\n"
                              "[null_provider]\n"
                              "activate = 1\n";

// The host's own: the default and base providers, and fetches routed to the
// base provider, which has no digests, unless they ask for another.
const char kHostConfig[] = "openssl_conf = init\n"
                           "[init]\n"
                           "providers = providers\n"
                           "alg_section = algorithms\n"
                           "[providers]\n"
                           "default = default_provider\n"
                           "base = base_provider\n"
                           "[default_provider]\n"
                           "activate = 1\n"
                           "[base_provider]\n"
                           "activate = 1\n"
                           "[algorithms]\n"
                           "default_properties = provider=base\n";

using Sha1 = void (*)(const void *, std::size_t, std::uint8_t *);

struct Files {
    std::string dir, process, host;
    Files()
    {
        std::string pattern = testing::TempDir() + "corvex-libcrypto-host-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        dir = pattern;
        process = dir + "/process.cnf";
        host = dir + "/host.cnf";
        write(process, kProcessConfig);
        write(host, kHostConfig);
    }
    static void write(const std::string &path, const char *text)
    {
        std::ofstream file(path);
        file << text;
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + path);
    }
    ~Files()
    {
        std::remove(process.c_str());
        std::remove(host.c_str());
        rmdir(dir.c_str());
    }
};

bool host_sets_up(const std::string &config)
{
    OPENSSL_INIT_SETTINGS *settings = OPENSSL_INIT_new();
    if (settings == nullptr)
        return false;
    const bool done = OPENSSL_INIT_set_config_filename(settings, config.c_str()) == 1 &&
                      OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings) == 1;
    OPENSSL_INIT_free(settings);
    return done;
}

// The host's own SHA-1, from the default provider that its configuration
// activated; empty when it cannot be had.
std::string host_sha1(const std::string &message)
{
    std::string digest;
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", "provider=default");
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md != nullptr && ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
        EVP_DigestUpdate(ctx, message.data(), message.size()) == 1 && EVP_DigestFinal_ex(ctx, out, &length) == 1)
        digest.assign(reinterpret_cast<char *>(out), length);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return digest;
}

std::vector<std::string> messages()
{
    std::vector<std::string> all;
    for (std::size_t length : {0, 1, 55, 56, 64, 1000, 100003}) {
        std::string message(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>(i * 131 + length);
        all.push_back(std::move(message));
    }
    return all;
}

// Eight threads digest every message through the plugin, many times over.
// The digests of each message, as the first thread got them, or an empty
// vector when any two threads or rounds got different ones.
std::vector<std::string> plugin_digests(Sha1 sha1, const std::vector<std::string> &all)
{
    constexpr int kThreads = 8;
    std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(all.size()));
    std::atomic<bool> differ{false};
    std::vector<std::unique_ptr<cvxtest::BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(new cvxtest::BoundedThread([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t m = 0; m < all.size(); ++m) {
                    const std::size_t which = (m + t + round) % all.size();
                    std::uint8_t digest[20];
                    sha1(all[which].data(), all[which].size(), digest);
                    const std::string text(reinterpret_cast<char *>(digest), sizeof digest);
                    if (got[t][which].empty())
                        got[t][which] = text;
                    else if (got[t][which] != text)
                        differ = true;
                }
        }));
    for (auto &thread : threads)
        thread->join("a thread of digests");
    for (const auto &mine : got)
        if (mine != got[0])
            differ = true;
    return differ ? std::vector<std::string>() : got[0];
}

enum class HostSetUp { BeforeThePlugin, AfterItsDigests };

// In a child of its own: libcrypto's configuration is loaded once a process.
int host_with_plugin(HostSetUp when, const Files &files)
{
    auto fail = [](const std::string &what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        return 1;
    };
    setenv("OPENSSL_CONF", files.process.c_str(), 1);
    if (when == HostSetUp::BeforeThePlugin && !host_sets_up(files.host))
        return fail("the host's configuration did not load before the plugin");
    void *plugin = dlopen(CVX_TEST_SHA1_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr)
        return fail(dlerror());
    const auto sha1 = reinterpret_cast<Sha1>(dlsym(plugin, "cvx_test_sha1"));
    if (sha1 == nullptr)
        return fail("the plugin has no cvx_test_sha1");
    const std::vector<std::string> all = messages();
    const std::vector<std::string> digests = plugin_digests(sha1, all);
    if (digests.empty())
        return fail("the plugin's threads got different digests of one message");
    if (when == HostSetUp::AfterItsDigests && !host_sets_up(files.host))
        return fail("the host's configuration did not load after the plugin's digests");

    // The host's settings: its providers, not those of the process's file,
    // and its default properties, under which a plain fetch finds no SHA-1.
    if (OSSL_PROVIDER_available(nullptr, "base") != 1 || OSSL_PROVIDER_available(nullptr, "null") != 0)
        return fail("the default context has the providers of the process's configuration, not the host's");
    EVP_MD *plain = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_free(plain);
    if (plain != nullptr)
        return fail("a fetch without properties found SHA-1: the host's default properties are not in force");
    // The host's results, and the plugin's against them.
    for (std::size_t m = 0; m < all.size(); ++m) {
        const std::string expected = host_sha1(all[m]);
        if (expected.size() != 20)
            return fail("the host's own SHA-1 failed");
        if (digests[m] != expected)
            return fail("the plugin's digest of " + std::to_string(all[m].size()) + " bytes differs from the host's");
    }
    return 0;
}

TEST(Sha1BesideAHostOnLibcrypto, HostKeepsItsConfigurationAndDigestsAgree)
{
    const Files files;
    const struct {
        HostSetUp when;
        const char *name;
    } cases[] = {
        {HostSetUp::BeforeThePlugin, "host set up before opening the plugin"},
        {HostSetUp::AfterItsDigests, "host set up after the plugin's digests"},
    };
    for (const auto &c : cases) {
        const cvxtest::ChildRun run = cvxtest::run_in_child([&] { return host_with_plugin(c.when, files); });
        EXPECT_EQ(run.status, 0) << c.name << ": " << run;
    }
}

} // namespace
