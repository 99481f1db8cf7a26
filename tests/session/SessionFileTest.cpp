/*
 * Checks the session file layer from both ends. A fully populated SessionDocument and an empty one
 * must survive saveSessionFile and loadSessionFile unchanged, and sessionFromText must refuse
 * malformed, foreign, newer or internally inconsistent text with an error naming the problem. The
 * refusal cases start from sessionToText's own output and patch one substring each, so they depend
 * on its exact indentation and member spelling. A failed load must leave the file on disk as it
 * was, and plainFileName is checked on its own.
 */
#include "session/SessionFile.h"

#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

using test::readAll;
using test::ScratchDir;

// Fills every part of the document with cross references that resolve. The maths and xy sources
// name tab indices 0 and 1 and reference slots 0 and 2, all present, and activeTab 1 lies within
// the three tabs. The cloud tab keeps uniqueId 0 and an empty name, and the non-ASCII names check
// that text survives encoding.
SessionDocument fullDocument() {
    SessionDocument d;
    d.tabs = {{DeviceKey::usb("USB\\VID_0483&PID_5740\\A1"), 5150, "台架 A"},
              {DeviceKey::wifi("77", "127.0.0.2"), 77, "Lan-77"},
              {DeviceKey::cloud(9001), 0, ""}};
    d.active = SessionDocument::Active::Tab;
    d.activeTab = 1;
    d.recording = "/home/user/Documents/Scope/scope_20260101_120000.csv";
    d.references = {{0, "bench.R1.csv", "CH1", 150, 5, true}, {2, "bench.R3.csv", "数学 1", 260, 7, false}};
    d.maths = {{1, {SessionSource::Kind::Tab, 0, 0}, {SessionSource::Kind::Reference, 0, 0}},
               {2, {SessionSource::Kind::Recording, 0, 0}, {SessionSource::Kind::Tab, 1, 1}}};
    d.xys = {{{SessionSource::Kind::Tab, 0, 1}, {SessionSource::Kind::Reference, 2, 0}}};
    d.window = {12, 34, 1280, 800, true};
    return d;
}

TEST(SessionFile, RoundTripsThroughItsFile) {
    ScratchDir dir;
    const std::string path = dir.file("bench.scope-session.json");
    std::string error;
    const SessionDocument d = fullDocument();
    ASSERT_TRUE(saveSessionFile(path, d, &error)) << error;
    const auto back = loadSessionFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, d);
    // An empty session (no tabs, nothing active) too.
    ASSERT_TRUE(saveSessionFile(path, SessionDocument{}, &error)) << error;
    // Saving again to the same path replaces the full document. A default document must compare
    // equal after the trip, so loading fills nothing into the empty parts.
    const auto empty = loadSessionFile(path, &error);
    ASSERT_TRUE(empty) << error;
    EXPECT_EQ(*empty, SessionDocument{});
}

TEST(SessionFile, KeepsUnknownMembersOfTheSameVersionOut) {
    // A later minor addition (an unknown member) is ignored, not refused.
    const std::string text =
        R"({"format":"scope-session","version":1,"tabs":[{"kind":"usb","id":"X","uniqueId":5,
        "colour":"red"}],"future":{"a":1}})";
    std::string error;
    // The text carries only format, version and one tab without a name. The missing members take
    // their defaults, and the extra members, one in the tab and one at top level, are ignored.
    const auto d = sessionFromText(text, &error);
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->tabs.size(), 1u);
    EXPECT_EQ(d->tabs[0].uniqueId, 5);
}

TEST(SessionFile, RefusesDamagedForeignAndNewerFilesWithAText) {
    const std::string good = sessionToText(fullDocument());
    ASSERT_TRUE(sessionFromText(good, nullptr));
    // Returns the good text with the first occurrence of from replaced. If the pattern is missing,
    // the EXPECT names it, and the unchanged text then also fails the case's EXPECT_FALSE, so a
    // layout change in sessionToText cannot pass silently.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    struct Case {
        std::string name;
        std::string text;
        std::string expected; // part of the error text
    };
    // Three tabs make active index 3 one past the end. Moving references[1] from slot 2 to 4 is
    // past R4. Moving it to 3 gives a valid slot, but xy[0].y still names slot 2, which no longer
    // exists. Index 7 in math[0].a names no tab. The expected fragment is the member path for the
    // consistency cases and the message text for the parse and format cases.
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2), "不是有效的 JSON"},
        {"empty", "", "不是有效的 JSON"},
        {"comment", "// c\n" + good, "不是有效的 JSON"},
        {"array", "[1,2]", "不是 Scope 会话文件"},
        {"other format", replaced("\"scope-session\"", "\"scope-profile\""), "不是 Scope 会话文件"},
        {"newer version", replaced("\"version\": 1", "\"version\": 2"), "版本 2 比本程序新"},
        {"version text", replaced("\"version\": 1", "\"version\": \"1\""), "version"},
        {"version zero", replaced("\"version\": 1", "\"version\": 0"), "version"},
        {"active past the tabs",
         replaced("\"active\": {\n    \"index\": 1", "\"active\": {\n    \"index\": 3"), "active"},
        {"tab name not a text", replaced("\"name\": \"Lan-77\"", "\"name\": 77"), "tabs[1]"},
        {"unknown link kind", replaced("\"kind\": \"wifi\"", "\"kind\": \"bluetooth\""), "tabs[1]"},
        {"reference file with a folder", replaced("bench.R1.csv", "../../etc/passwd"), "references[0].file"},
        {"hidden reference file", replaced("bench.R1.csv", ".R1.csv"), "references[0].file"},
        {"reference slot past R4", replaced("\"slot\": 2", "\"slot\": 4"), "references[1]"},
        {"source names a missing reference", replaced("\"slot\": 2", "\"slot\": 3"), "xy[0].y.slot"},
        {"source names a missing tab", replaced("\"index\": 0,\n", "\"index\": 7,\n"), "math[0].a"},
        {"zero off the plot", replaced("\"zero\": 150", "\"zero\": 401"), "references[0]"},
        {"window width negative", replaced("\"width\": 1280", "\"width\": -1"), "window"},
        {"math operation unknown", replaced("\"op\": 2", "\"op\": 9"), "math[1]"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(sessionFromText(c.text, &error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
}

TEST(SessionFile, ALoadThatFailsChangesNothingOnDisk) {
    ScratchDir dir;
    // A well-formed but newer file. The error must carry its version, and the file must stay byte
    // for byte as written. For a file that does not exist, the error must name its path.
    const std::string path = dir.write("s.json", "{\"format\":\"scope-session\",\"version\":99}");
    std::string error;
    EXPECT_FALSE(loadSessionFile(path, &error));
    EXPECT_NE(error.find("99"), std::string::npos) << error;
    EXPECT_EQ(readAll(path), "{\"format\":\"scope-session\",\"version\":99}");
    EXPECT_FALSE(loadSessionFile(dir.file("missing.json"), &error));
    EXPECT_NE(error.find("missing.json"), std::string::npos) << error;
}

TEST(SessionFile, PlainFileNames) {
    // Names with spaces or non-ASCII letters pass. Empty names, dot-led names, either separator
    // and absolute paths do not.
    const struct {
        const char* name;
        bool plain;
    } cases[] = {{"bench.R1.csv", true}, {"参考 1.csv", true}, {"", false},         {".hidden", false},
                 {"..", false},          {"a/b.csv", false},   {"a\\b.csv", false}, {"/abs.csv", false}};
    for (const auto& c : cases)
        EXPECT_EQ(plainFileName(c.name), c.plain) << c.name;
}

} // namespace
} // namespace scope
