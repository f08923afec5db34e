// The help lookup's name rules and search order, over a platform that records
// what would have been probed, opened and shown.
#include "core/help/help_locator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace krx::help;

// Checks how a filter's display name becomes help file names, how the help path splits into
// directories, and which file the lookup opens. The lookup reaches the system through the platform
// object it is handed, so a test sets that object's fields, calls locateHelp, then compares the
// result code with what was recorded. Path directories come first, in order, each tried for the
// compiled file and then the two loose names; the module's directory comes last and is tried for
// loose names only.
const char* const kBright = "Quellin Video EFX Brightness Filter";

// Answers from plain fields. By default the help path is readable but empty and no file exists, so
// a test sets only what its case needs.
struct RecordingPlatform : HelpPlatform {
    bool hasHelpPath = true;
    std::string helpPath;
    std::string moduleDir = "C:\\Program Files\\Quellin\\";
    std::set<std::string> files;

    // Kept in call order, so comparing a whole list checks the search order as well as the names.
    std::vector<std::string> probed, compiledOpened, documentsOpened;
    std::vector<std::pair<std::string, std::string>> messages;  // caption, text

    // The path is filled in even when the read reports failure, so the caller has to go by the
    // return value.
    bool readHelpPath(std::string* path) override {
        *path = helpPath;
        return hasHelpPath;
    }
    std::string moduleDirectory() override { return moduleDir; }
    // Matching is by exact text, case included, so planted files must be spelled just as the
    // lookup joins them. Misses are recorded too.
    bool fileExists(const std::string& path) override {
        probed.push_back(path);
        return files.count(path) != 0;
    }
    void openCompiledTopic(const std::string& t) override { compiledOpened.push_back(t); }
    void openDocument(const std::string& p) override { documentsOpened.push_back(p); }
    void showMessage(const std::string& c, const std::string& t) override { messages.emplace_back(c, t); }
    size_t opened() const { return compiledOpened.size() + documentsOpened.size(); }
};

// One topic feeds all the names. Loose files use backslashes, while the topic inside the compiled
// file starts with "::/" and uses forward slashes, ready to follow the compiled file's path.
TEST(HelpNames, BrightnessFilter) {
    const HelpNames n = helpNames(kBright);
    EXPECT_EQ(n.topic, "QuellinVideoEFXBrightnessFilter");
    EXPECT_EQ(n.pageHelpFile, "QuellinVideoEFXBrightnessFilter.htm");
    EXPECT_EQ(n.looseFile1, "Filters\\QuellinVideoEFXBrightnessFilter.htm");
    EXPECT_EQ(n.looseFile2, "Filters\\QuellinVideoEFXBrightnessFilter_UI.htm");
    EXPECT_EQ(n.helpFileTopic, "::/Filters/QuellinVideoEFXBrightnessFilter.htm");
}

// Dots and tabs stay. A name of spaces leaves an empty topic, yet the file names keep their fixed
// parts.
TEST(HelpNames, TopicDropsSpacesAndTheCharactersNoFileNameHolds) {
    struct Case { const char* name; const char* topic; };
    const Case cases[] = {
        {"   ", ""},
        {"", ""},
        {"A\\B/C:D*E?F\"G<H>I|J", "ABCDEFGHIJ"},
        {" Fire . Filter ", "Fire.Filter"},
        {"Tab\tstays", "Tab\tstays"},
    };
    for (const Case& c : cases) EXPECT_EQ(helpNames(c.name).topic, c.topic) << c.name;
    EXPECT_EQ(helpNames("   ").looseFile1, "Filters\\.htm");
    EXPECT_EQ(helpNames("   ").looseFile2, "Filters\\_UI.htm");
}

// A ';' opens an entry only if something follows it, even another ';'. So "C:\Help;;" holds two
// entries, the second empty, and an empty path still counts as one.
TEST(HelpPath, EntryCount) {
    struct Case { const char* path; size_t entries; };
    const Case cases[] = {
        {"C:\\Help", 1},
        {"C:\\Help;D:\\Docs\\", 2},
        {"C:\\Help;D:\\Docs\\;", 2},  // a trailing ';' opens no entry
        {"C:\\Help;;D:\\Docs", 3},
        {"C:\\Help;;", 2},
        {";", 1},
        {"", 1},
    };
    // The count and the split are separate functions and must agree on every path.
    for (const Case& c : cases) {
        EXPECT_EQ(helpPathEntryCount(c.path), c.entries) << c.path;
        EXPECT_EQ(helpDirectories(c.path).size(), c.entries) << c.path;
    }
}

// A missing backslash is added and an existing one is not doubled. The empty entry between the
// last two separators becomes a lone backslash.
TEST(HelpPath, DirectoriesEndWithOneBackslash) {
    const std::vector<std::string> expected = {"C:\\Help\\", "D:\\Docs\\", "\\"};
    EXPECT_EQ(helpDirectories("C:\\Help;D:\\Docs\\;;"), expected);
}

TEST(HelpPath, ValueIsCutToTheBufferAndAtTheFirstNul) {
    const std::string longPath(5000, 'x');
    // One byte of the buffer is kept back from the text, so 5000 characters are cut to the buffer
    // size less one.
    EXPECT_EQ(helpPathFromValue(longPath.data(), longPath.size()), std::string(kHelpPathBufferBytes - 1, 'x'));
    const char withNul[] = {'C', ':', '\\', 'H', '\0', 'j', 'u', 'n', 'k'};
    EXPECT_EQ(helpPathFromValue(withNul, sizeof(withNul)), "C:\\H");
    // With no NUL in the data, the size argument alone has to end the read.
    const char unterminated[] = {'D', ':', '\\'};
    EXPECT_EQ(helpPathFromValue(unterminated, sizeof(unterminated)), "D:\\");
    EXPECT_EQ(helpPathFromValue(nullptr, 10), "");
}

TEST(HelpLookup, CompiledFileInTheSecondDirectoryOpensItsTopic) {
    RecordingPlatform p;
    p.helpPath = "C:\\Help;D:\\Docs\\";
    p.files = {"D:\\Docs\\qxfilters.chm"};
    EXPECT_EQ(locateHelp(kBright, p), kHelpOpened);
    ASSERT_EQ(p.compiledOpened.size(), 1u);
    EXPECT_EQ(p.compiledOpened[0], "D:\\Docs\\qxfilters.chm::/Filters/QuellinVideoEFXBrightnessFilter.htm");
    EXPECT_TRUE(p.documentsOpened.empty());
    EXPECT_TRUE(p.messages.empty());
    // C:\Help was searched first, all three names.
    const std::vector<std::string> firstProbes = {
        "C:\\Help\\qxfilters.chm", "C:\\Help\\Filters\\QuellinVideoEFXBrightnessFilter.htm",
        "C:\\Help\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm", "D:\\Docs\\qxfilters.chm"};
    EXPECT_EQ(p.probed, firstProbes);
}

// Where a case plants two files, one must win and the other must lose, so swapping those two
// search steps would open the wrong one.
TEST(HelpLookup, SearchOrder) {
    struct Case {
        const char* what;
        std::set<std::string> files;
        bool compiled;
        const char* opened;
    };
    const Case cases[] = {
        {"compiled file before loose files of the same directory",
         {"C:\\H\\qxfilters.chm", "C:\\H\\Filters\\QuellinVideoEFXBrightnessFilter.htm"}, true,
         "C:\\H\\qxfilters.chm::/Filters/QuellinVideoEFXBrightnessFilter.htm"},
        {"loose file of the first directory before the compiled file of the second",
         {"C:\\H\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm", "D:\\qxfilters.chm"}, false,
         "C:\\H\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
        {"first loose name before the second",
         {"D:\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm", "D:\\Filters\\QuellinVideoEFXBrightnessFilter.htm"},
         false, "D:\\Filters\\QuellinVideoEFXBrightnessFilter.htm"},
        {"help directories before the module's",
         {"C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter.htm",
          "D:\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
         false, "D:\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
        {"module directory, first loose name",
         {"C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter.htm",
          "C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
         false, "C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter.htm"},
        {"module directory, second loose name",
         {"C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"}, false,
         "C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
        {"no compiled file is looked for beside the module",
         {"C:\\Program Files\\Quellin\\qxfilters.chm",
          "C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
         false, "C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
    };
    for (const Case& c : cases) {
        RecordingPlatform p;
        // The second entry already ends in a backslash, so its probes begin with "D:\" and not
        // with a doubled separator.
        p.helpPath = "C:\\H;D:\\";
        p.files = c.files;
        EXPECT_EQ(locateHelp(kBright, p), kHelpOpened) << c.what;
        ASSERT_EQ(p.opened(), 1u) << c.what;
        EXPECT_EQ(c.compiled ? p.compiledOpened[0] : p.documentsOpened[0], c.opened) << c.what;
        EXPECT_TRUE(p.messages.empty()) << c.what;
    }
}

// The failure message is captioned with the filter's name as given, spaces included, and lists
// each file once with "..." in place of the directories tried.
TEST(HelpLookup, NothingFoundListsBothLooseNamesAndTheCompiledFile) {
    RecordingPlatform p;
    p.helpPath = "C:\\Help;D:\\Docs\\";
    EXPECT_EQ(locateHelp(kBright, p), kHelpNotFound);
    EXPECT_EQ(p.opened(), 0u);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].first, kBright);
    EXPECT_EQ(p.messages[0].second,
              "The following help files were not found in the help path(s): \n\n"
              "- ...\\Filters\\QuellinVideoEFXBrightnessFilter.htm\n"
              "- ...\\Filters\\QuellinVideoEFXBrightnessFilter_UI.htm\n"
              "- ...\\qxfilters.chm\n");
}

TEST(HelpLookup, TrailingSeparatorSearchesNoExtraDirectory) {
    RecordingPlatform p;
    p.helpPath = "C:\\Help;";
    // An empty module directory must add no probes either, or the loop below would meet a path
    // outside C:\Help.
    p.moduleDir = "";
    p.files = {"\\qxfilters.chm"};  // what an empty entry would find
    EXPECT_EQ(locateHelp(kBright, p), kHelpNotFound);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const std::string& probe : p.probed) EXPECT_EQ(probe.rfind("C:\\Help\\", 0), 0u) << probe;
}

// An empty topic is not refused: the lookup carries on with the bare extension as file name.
TEST(HelpLookup, NameOfSpacesLooksForFiltersDotHtm) {
    RecordingPlatform p;
    p.helpPath = "C:\\Help";
    p.files = {"C:\\Program Files\\Quellin\\Filters\\.htm"};
    EXPECT_EQ(locateHelp("    ", p), kHelpOpened);
    ASSERT_EQ(p.documentsOpened.size(), 1u);
    EXPECT_EQ(p.documentsOpened[0], "C:\\Program Files\\Quellin\\Filters\\.htm");
}

// A failed read differs from an empty path: the search stops before the module's directory, though
// a matching file is planted there, and the user sees no message.
TEST(HelpLookup, UnreadableHelpPathTriesNothingElse) {
    RecordingPlatform p;
    p.hasHelpPath = false;
    p.files = {"C:\\Program Files\\Quellin\\Filters\\QuellinVideoEFXBrightnessFilter.htm"};
    EXPECT_EQ(locateHelp(kBright, p), kHelpNoHelpPath);
    EXPECT_TRUE(p.probed.empty());
    EXPECT_TRUE(p.messages.empty());
}

// The limit is inclusive: 260 characters are searched for, 261 are turned away before any probe or
// message.
TEST(HelpLookup, NamesLongerThan260CharactersAreRefusedUntouched) {
    RecordingPlatform p;
    p.helpPath = "C:\\Help";
    EXPECT_EQ(locateHelp(std::string(261, 'a'), p), kHelpNameTooLong);
    EXPECT_EQ(locateHelp(std::string(100000, 'a'), p), kHelpNameTooLong);
    EXPECT_TRUE(p.probed.empty());
    EXPECT_TRUE(p.messages.empty());
    // 260 characters are still a name.
    EXPECT_EQ(locateHelp(std::string(260, 'a'), p), kHelpNotFound);
    // The refused calls left this list empty, so its entries come from the 260-character name.
    EXPECT_FALSE(p.probed.empty());
}

}  // namespace
