// The app as a desktop program through the probe: what its start builds (menu and tray),
// the tray's refresh, and updates against a local server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/json.h"
#include "tests/app/probe.h"
#include "tests/support/local_http.h"
#include "tests/support/minisign_key.h"

namespace qmr::testing {
namespace {

// Feeds the app lists of calls through run_probe and compares its answer lines, its error output
// and what it asked of the desktop shell. The start tests use probe_shell, which hands over the
// shell calls recorded so far and clears them, so the order of calls decides what each answer
// holds. The update tests run a local manifest server and, where bytes are to be fetched, a
// download server. Environment variables point the app at the manifest, the public key and the
// file to replace. They then look at the answers, the request counts and that file on disk.
const char* kMenuEn =
    R"({"call":"set_app_menu","items":["quillmere-app","Settings…","File","Edit","View","Window","Help","Getting Started"]})";
// Same eight positions as kMenuEn. The application name stays untranslated, so an item moved or
// added in one text has to change in the other too.
const char* kMenuDe =
    R"({"call":"set_app_menu","items":["quillmere-app","Einstellungen…","Ablage","Bearbeiten","Darstellung","Fenster","Hilfe","Erste Schritte"]})";

TEST(AppDesktopStart, MenuAndTrayInTheUiLanguageThenTheTraysRefresh) {
  Isolated iso;
  make_dirs(iso.path("home/projects"));
  struct Case {
    // Changes to the probe's environment for this case. With none the texts are expected in
    // English. The second case expects German although LC_ALL is C.UTF-8, so LANGUAGE decides.
    EnvChanges env;
    // `start` is the answer to the first probe_shell and `tick` the answer to the second, after
    // one poll of the tray.
    std::string start, tick;
  } cases[] = {
      {{},
       ok_line(std::string("[") + kMenuEn +
               R"(,{"call":"set_tray_menu","items":["Open quillmere","Quit"]},{"call":"set_tray_title","title":"0"},)"
               R"({"call":"set_tray_tooltip","tooltip":"0 running"}])"),
       ok_line(R"([{"call":"set_tray_title","title":"0"},{"call":"set_tray_tooltip","tooltip":"0 running"}])")},
      {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}},
       ok_line(std::string("[") + kMenuDe +
               R"(,{"call":"set_tray_menu","items":["quillmere öffnen","Beenden"]},{"call":"set_tray_title","title":"0"},)"
               R"({"call":"set_tray_tooltip","tooltip":"0 aktiv"}])"),
       ok_line(R"([{"call":"set_tray_title","title":"0"},{"call":"set_tray_tooltip","tooltip":"0 aktiv"}])")},
  };
  for (const auto& c : cases) {
    // The first probe_shell empties the record of the start. Without it the last answer would hold
    // the menu calls as well, and the effect of the tick could not be told apart.
    ProbeRun run = run_probe(iso, {probe_call("probe_shell"), probe_call("probe_tick", R"({"poll":"tray"})"),
                                   probe_call("probe_shell")},
                             c.env);
    // Stops here on a wrong count, since the indexes below would read past the end of the answers.
    ASSERT_EQ(run.answers.size(), 3u) << run.err;
    EXPECT_EQ(run.answers[0], c.start);
    EXPECT_EQ(run.answers[1], ok_line("null"));
    // The tick sets title and tooltip again even though the count is still 0, but it does not
    // build the menus anew.
    EXPECT_EQ(run.answers[2], c.tick);
    EXPECT_EQ(run.events, std::vector<std::string>{});
  }
}

TEST(AppDesktopStart, WithoutAProjectsFolderTheTraySaysSoOnce) {
  Isolated iso;
  // With all three variables removed there is nothing to derive a projects folder from. Two ticks
  // are sent so that a message repeated on each poll would show up.
  ProbeRun run = run_probe(iso,
                           {probe_call("probe_shell"), probe_call("probe_tick", R"({"poll":"tray"})"),
                            probe_call("probe_tick", R"({"poll":"tray"})"), probe_call("probe_shell")},
                           {{"HOME", kUnsetEnv}, {"XDG_DATA_HOME", kUnsetEnv}, {"QMR_PROJECTS_DIR", kUnsetEnv},
                            {"LANGUAGE", "de"}});
  ASSERT_EQ(run.answers.size(), 4u) << run.err;
  // Compares the whole error output, so a second copy of the message would fail. It stays English
  // under LANGUAGE=de, while the tooltip below is German.
  EXPECT_EQ(run.err,
            "quillmere: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) — set "
            "QMR_PROJECTS_DIR to the directory quillmere keeps its projects in\n");
  // The start and both ticks were recorded in one run, with the first probe_shell in between. Two
  // ticks leave just one tooltip call here and no title call.
  EXPECT_EQ(run.answers[3], ok_line(R"([{"call":"set_tray_tooltip","tooltip":"quillmere findet für diesen Benutzer keinen )"
                                    R"(Benutzerordner und hat deshalb keinen Platz für deine Projekte – starte es mit )"
                                    R"(deinem normalen Benutzerkonto."}])"));
}

// An update server answering `manifest`, and a download server answering `bytes`.
struct UpdateServers {
  // Has to stay declared before `manifest`: members are constructed in this order, and the
  // manifest's text needs the address of a download server that already exists.
  LocalHttpServer download;
  LocalHttpServer manifest;
  // `manifest_for` is a function and not a finished text because the download address is known
  // only once that server has been constructed.
  UpdateServers(const std::string& bytes, const std::function<std::string(const std::string&)>& manifest_for)
      : download({200, "Content-Type: application/octet-stream\r\n", bytes}),
        manifest({200, "Content-Type: application/json\r\n", manifest_for(download.base_url() + "/quillmere-app")}) {}
};

// The trusted comment of a release: what the signature vouches for.
std::string release(const std::string& version) {
#if defined(__x86_64__)
  // The target has to fit the machine the test is built for, as the app compares it with its own.
  // A build that is not x86_64 is taken to be aarch64.
  const std::string arch = "x86_64";
#else
  const std::string arch = "aarch64";
#endif
  // The fields are separated by tabs. On x86_64, release("0.2.0") ends in version:0.2.0, a tab and
  // target:linux-x86_64.
  return "timestamp:1700000000\tfile:quillmere-app\tversion:" + version + "\ttarget:linux-" + arch;
}

// The version goes in without escaping, so it must hold no quotes or backslashes, while url and
// signature are quoted as JSON. The fixed date tests the conversion to UTC: 23:30 on 9 March at
// -02:00 is 01:30 on 10 March, which is why the app is expected to show 2024-03-10.
std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","pub_date":"2024-03-09T23:30:00-02:00","url":)" + json::quoted(url) +
         R"(,"signature":)" + json::quoted(signature) + "}";
}

TEST(AppUpdates, NotConfiguredWithoutAKey) {
  Isolated iso;
  // The first pair spells out its type, which lets the second be written in plain braces. `lang`
  // is a std::string, so the comparison with "en" below compares text.
  for (auto [lang, text] : {std::pair<std::string, std::string>{"en", "Updates are not configured in this build."},
                            {"de", "Updates sind in diesem Build nicht eingerichtet."}}) {
    // No update key is set here. The check reports the missing setup, the install merely says that
    // there is nothing to install, and the restart answers null without an error.
    ProbeRun run = run_probe(iso, {probe_call("get_update_state"), probe_call("check_for_updates"),
                                   probe_call("install_update", "{}", "settings"), probe_call("restart_app")},
                             {{"LANGUAGE", lang}});
    EXPECT_EQ(run.answers,
              (std::vector<std::string>{
                  ok_line(R"({"configured":false,"available":null,"readyToRestart":false})"), err_line(text),
                  err_line(lang == "en" ? "No update to install — check again." : "Kein Update zum Installieren – suche erneut."),
                  ok_line("null")}))
        << run.err;
  }
}

TEST(AppUpdates, NoNewerVersion) {
  Isolated iso;
  MinisignTestKey key;
  // Two ways to say there is nothing new: an empty 204 answer, and a manifest that offers the
  // running version 0.1.2. The made-up address and signature of the second do not matter, as that
  // version is not offered.
  LocalHttpServer none({204, "", ""});
  LocalHttpServer same({200, "", manifest_json("0.1.2", "https://example.invalid/x", "sig")});
  for (const LocalHttpServer* server : {&none, &same}) {
    // The app replaces {{current_version}} in the address with its own version, so the server
    // should see /v/0.1.2.
    ProbeRun run = run_probe(iso, {probe_call("check_for_updates")},
                             {{"QMR_APP_UPDATE_URL", server->base_url() + "/v/{{current_version}}"},
                              {"QMR_APP_UPDATE_KEY", key.public_key_b64()}});
    EXPECT_EQ(run.answers, (std::vector<std::string>{
                               ok_line(R"({"configured":true,"available":null,"readyToRestart":false})")}))
        << run.err;
    ASSERT_FALSE(server->requests().empty());
    // rfind with start position 0 returns 0 only if the line begins with this text, so the headers
    // after it are left open.
    EXPECT_EQ(server->requests()[0].rfind("GET /v/0.1.2 HTTP/1.1\r\n", 0), 0u) << server->requests()[0];
  }
}

TEST(AppUpdates, AGoodSignatureIsInstalledAndRestartedInto) {
  Isolated iso;
  MinisignTestKey key;
  std::string exe = iso.path("app/quillmere-app");
  make_dirs(iso.path("app"));
  // The mode matters: the replaced file is expected to be executable again at the end.
  write_file(exe, "old executable", 0755);
  std::string fresh = "#!/bin/sh\necho new\n";
  // The signature covers exactly the served bytes, and its trusted comment names the same version
  // as the manifest. If either differed, the install would be refused.
  UpdateServers servers(fresh, [&](const std::string& url) { return manifest_json("0.2.0", url, key.sign(fresh, release("0.2.0"))); });
  // The first restart comes before any install and must do nothing. The probe_shell before the
  // second restart takes everything recorded until then, so the last answer holds the restart
  // alone.
  ProbeRun run = run_probe(iso,
                           {probe_call("restart_app"), probe_call("check_for_updates"), probe_call("install_update"),
                            probe_call("check_for_updates"), probe_call("install_update"), probe_call("probe_shell"),
                            probe_call("restart_app"), probe_call("probe_shell")},
                           {{"QMR_APP_UPDATE_URL", servers.manifest.base_url() + "/latest"},
                            {"QMR_APP_UPDATE_KEY", key.public_key_b64()},
                            {"QMR_APP_UPDATE_EXE", exe}});
  // The shared beginning of answers 1 to 3, which differ only in readyToRestart.
  std::string found = R"({"configured":true,"available":{"version":"0.2.0","released":"2024-03-10","offer":{"state":"install"}},)";
  ASSERT_EQ(run.answers.size(), 8u) << run.err;
  EXPECT_EQ(run.answers[0], ok_line("null"));  // nothing installed yet
  EXPECT_EQ(run.answers[1], ok_line(found + R"("readyToRestart":false})"));
  EXPECT_EQ(run.answers[2], ok_line(found + R"("readyToRestart":true})"));
  EXPECT_EQ(run.answers[3], ok_line(found + R"("readyToRestart":true})"));  // a check changes nothing now
  // The state still lists 0.2.0 as available, yet a second install is refused once the first has
  // gone through.
  EXPECT_EQ(run.answers[4], err_line("No update to install — check again."));
  EXPECT_EQ(run.answers[6], ok_line("null"));
  EXPECT_EQ(run.answers[7], ok_line(R"([{"call":"restart"}])"));
  EXPECT_EQ(read_file(exe), fresh);
  struct stat st {};
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // One entry means that no temporary or backup file stays beside the executable.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(iso.path("app")), std::filesystem::directory_iterator()), 1);
  // The refused second install fetched nothing.
  EXPECT_EQ(servers.download.requests().size(), 1u);
}

TEST(AppUpdates, ABadSignatureOrAnotherKeyReplacesNothing) {
  Isolated iso;
  MinisignTestKey key;
  // Signatures made with `key` are checked against this one's public key in the second case, which
  // must give the error about another key and not the one about the bytes.
  MinisignTestKey other_id({8, 7, 6, 5, 4, 3, 2, 1});
  std::string exe = iso.path("app/quillmere-app");
  make_dirs(iso.path("app"));
  write_file(exe, "old executable", 0755);
  std::string fresh = "new executable";
  struct Case {
    // `signature` goes into the manifest, `app_key` is the key the app is told to use, and `error`
    // is the end of the expected message.
    std::string signature, app_key, error;
  } cases[] = {
      {key.sign("other bytes", release("1.0.0")), key.public_key_b64(), "the signature does not match the download"},
      {key.sign(fresh, release("1.0.0")), other_id.public_key_b64(), "the signature was made with another key"},
      // A validly signed older build offered as newer, or one signed without naming its version.
      {key.sign(fresh, release("0.1.1")), key.public_key_b64(), "the signature is for version 0.1.1, not the offered 1.0.0"},
      {key.sign(fresh), key.public_key_b64(), "the signature names no version and target"},
  };
  for (const auto& c : cases) {
    // New servers for each case, so the request count below starts from zero. The manifest offers
    // 1.0.0 each time, whatever version the signature names.
    UpdateServers servers(fresh, [&](const std::string& url) { return manifest_json("1.0.0", url, c.signature); });
    ProbeRun run = run_probe(iso, {probe_call("check_for_updates"), probe_call("install_update"),
                                   probe_call("install_update"), probe_call("restart_app"), probe_call("probe_shell")},
                             {{"QMR_APP_UPDATE_URL", servers.manifest.base_url()},
                              {"QMR_APP_UPDATE_KEY", c.app_key},
                              {"QMR_APP_UPDATE_EXE", exe}});
    ASSERT_EQ(run.answers.size(), 5u) << run.err;
    // The update is kept, so a second try downloads it again.
    EXPECT_EQ(run.answers[1], err_line("Could not install the update: " + c.error));
    EXPECT_EQ(run.answers[2], err_line("Could not install the update: " + c.error));
    EXPECT_EQ(servers.download.requests().size(), 2u);
    EXPECT_EQ(run.answers[3], ok_line("null"));
    // This single probe_shell also returns the menu and tray calls of the start, so the test looks
    // for the word instead of comparing the whole answer.
    EXPECT_EQ(run.answers[4].find("restart"), std::string::npos);
    // The executable is shared by the cases, so this also ensures that the next one starts from
    // the old content.
    EXPECT_EQ(read_file(exe), "old executable");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(iso.path("app")), std::filesystem::directory_iterator()),
              1);
  }
}

TEST(AppUpdates, OnlyTheTestServerMayBePlainHttp) {
  Isolated iso;
  MinisignTestKey key;
  // The manifest itself comes over plain HTTP from the local server and is accepted, but the
  // download address it names is another host. The refusal is about that address, so it does not
  // matter what was signed.
  LocalHttpServer manifest({200, "", manifest_json("0.3.0", "http://example.invalid/app", key.sign("x"))});
  ProbeRun run = run_probe(iso, {probe_call("check_for_updates"), probe_call("install_update")},
                           {{"QMR_APP_UPDATE_URL", manifest.base_url()}, {"QMR_APP_UPDATE_KEY", key.public_key_b64()},
                            {"QMR_APP_UPDATE_EXE", iso.path("exe")}});
  ASSERT_EQ(run.answers.size(), 2u) << run.err;
  // The offer is still announced by the check; the address is refused at the install.
  EXPECT_EQ(run.answers[0].rfind(R"({"ok":{"configured":true,"available":{"version":"0.3.0")", 0), 0u) << run.answers[0];
  EXPECT_EQ(run.answers[1],
            err_line("Could not install the update: only HTTPS addresses are used for updates: http://example.invalid/app"));
}

}  // namespace
}  // namespace qmr::testing
