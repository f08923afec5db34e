#pragma once
// Finding a filter's help: the names derived from a filter name, the help path
// and the order in which help directories and the module's directory are
// searched. The platform (registry, file probes, viewers, message boxes) is
// reached only through HelpPlatform, so the rules run anywhere.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krx::help {

// Longest filter name the lookup accepts, in characters.
constexpr std::size_t kMaxNameLength = 260;
// The help path is read into a buffer of this many bytes, terminator included.
constexpr std::size_t kHelpPathBufferBytes = 2600;
constexpr const char* kCompiledHelpFile = "qxfilters.chm";

struct HelpNames {
    std::string topic;          // the name without spaces and without \ / : * ? " < > |
    std::string pageHelpFile;   // topic.htm
    std::string looseFile1;     // Filters\topic.htm
    std::string looseFile2;     // Filters\topic_UI.htm
    std::string helpFileTopic;  // ::/Filters/topic.htm, inside the compiled file
};

HelpNames helpNames(std::string_view name);

// Entries of a ';'-separated help path: one more than its separators, one fewer
// when the path ends with ';'.
std::size_t helpPathEntryCount(std::string_view path);
// The entries, each ending with '\'.
std::vector<std::string> helpDirectories(std::string_view path);
// The help path as the fixed buffer holds it: up to the first NUL, and no longer
// than the buffer leaves room for.
std::string helpPathFromValue(const char* bytes, std::size_t size);

// Text of the message that lists the files looked for.
std::string notFoundMessage(const HelpNames& names);

class HelpPlatform {
public:
    virtual ~HelpPlatform() = default;
    // False when the help path cannot be read.
    virtual bool readHelpPath(std::string* path) = 0;
    // Drive and directory of the module's own file, ending with '\'.
    virtual std::string moduleDirectory() = 0;
    virtual bool fileExists(const std::string& path) = 0;
    // "file.chm::/topic" in the compiled-help viewer.
    virtual void openCompiledTopic(const std::string& fileAndTopic) = 0;
    // A document in the program the system opens it with.
    virtual void openDocument(const std::string& path) = 0;
    virtual void showMessage(const std::string& caption, const std::string& text) = 0;
};

enum HelpResult : int {
    kHelpOpened = 0,
    kHelpNotFound = -1,     // the user has been told which files are missing
    kHelpNameTooLong = -2,
    kHelpNoHelpPath = -3,
};

// Opens the help topic of the filter `name`.
int locateHelp(std::string_view name, HelpPlatform& platform);

}  // namespace krx::help
