/*
 * Turns a filter name into candidate help files and opens the first one that exists. The name is
 * checked and the help path read before any file is probed, so those two failures return their
 * codes without a message. The help directories are then tried in path order, with the module's
 * directory last, and the user is told what was looked for when nothing is found.
 */
#include "core/help/help_locator.h"

#include <algorithm>

namespace krx::help {

namespace {

bool isRemovedFromTopic(char c) {
    return std::string_view(" \\/:*?\"<>|").find(c) != std::string_view::npos;
}

std::string withBackslash(std::string dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

}  // namespace

HelpNames helpNames(std::string_view name) {
    HelpNames n;
    n.topic.reserve(name.size());
    // For example, "Blur: A/B" gives the topic "BlurAB" and the loose file "Filters\BlurAB.htm".
    for (char c : name)
        if (!isRemovedFromTopic(c)) n.topic += c;
    n.pageHelpFile = n.topic + ".htm";
    n.looseFile1 = "Filters\\" + n.topic + ".htm";
    n.looseFile2 = "Filters\\" + n.topic + "_UI.htm";
    n.helpFileTopic = "::/Filters/" + n.topic + ".htm";
    return n;
}

std::size_t helpPathEntryCount(std::string_view path) {
    std::size_t count = 1 + std::size_t(std::count(path.begin(), path.end(), ';'));
    if (!path.empty() && path.back() == ';') --count;
    return count;
}

std::vector<std::string> helpDirectories(std::string_view path) {
    const std::size_t count = helpPathEntryCount(path);
    std::vector<std::string> dirs;
    std::size_t start = 0;
    // The count, not the search, ends the loop: "a;b;" gives "a\" and "b\", while an empty path
    // still has one entry, which becomes "\".
    while (dirs.size() < count) {
        std::size_t end = path.find(';', start);
        if (end == std::string_view::npos) end = path.size();
        dirs.push_back(withBackslash(std::string(path.substr(start, end - start))));
        start = std::min(end + 1, path.size());
    }
    return dirs;
}

std::string helpPathFromValue(const char* bytes, std::size_t size) {
    if (!bytes) return {};
    // One byte is kept back for the terminator, so at most 2599 characters survive.
    const std::size_t limit = std::min(size, kHelpPathBufferBytes - 1);
    const char* end = std::find(bytes, bytes + limit, '\0');
    return std::string(bytes, end);
}

std::string notFoundMessage(const HelpNames& names) {
    return "The following help files were not found in the help path(s): \n\n- ...\\" + names.looseFile1 +
           "\n- ...\\" + names.looseFile2 + "\n- ...\\" + kCompiledHelpFile + "\n";
}

int locateHelp(std::string_view name, HelpPlatform& platform) {
    if (name.size() > kMaxNameLength) return kHelpNameTooLong;
    const HelpNames names = helpNames(name);
    std::string helpPath;
    if (!platform.readHelpPath(&helpPath)) return kHelpNoHelpPath;

    auto openDocumentIn = [&](const std::string& dir) {
        for (const std::string* loose : {&names.looseFile1, &names.looseFile2}) {
            const std::string path = dir + *loose;
            if (platform.fileExists(path)) {
                platform.openDocument(path);
                return true;
            }
        }
        return false;
    };
    for (const std::string& dir : helpDirectories(helpPath)) {
        const std::string compiled = dir + kCompiledHelpFile;
        // The compiled file's presence alone decides: its topic is not checked, and loose pages
        // beside it are not tried.
        if (platform.fileExists(compiled)) {
            platform.openCompiledTopic(compiled + names.helpFileTopic);
            return kHelpOpened;
        }
        if (openDocumentIn(dir)) return kHelpOpened;
    }
    const std::string moduleDir = platform.moduleDirectory();
    // An empty directory is skipped because withBackslash would turn it into "\".
    if (!moduleDir.empty() && openDocumentIn(withBackslash(moduleDir))) return kHelpOpened;
    platform.showMessage(std::string(name), notFoundMessage(names));
    return kHelpNotFound;
}

}  // namespace krx::help
