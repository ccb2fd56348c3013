// Checks that every #include of the layered folders follows client/layers.txt: a file may include a
// file of its own folder, of a folder on the same line, or of a folder on a line above.
//
//   check_layers <repository> [<include folder>...]
//
// Each include is resolved as the compiler resolves it, so that no spelling gets round the rule: a
// quoted name is looked for beside the including file first, then (quoted or angled) in each include
// folder in order; the first file that exists is the one judged, by the folder it really lies in
// after "..", "." and symbolic links are resolved. The include folders are those the program's
// targets compile with (tests/CMakeLists.txt passes them); without any, the repository and client/.
// What the check cannot resolve without preprocessing, an include of a macro's expansion, is
// refused. A name that resolves to no file, or to one outside the repository, is a system header.
//
// The lines are read per physical line of the source after the compiler's first steps (line splices
// joined, comments taken for white space, string and character literals skipped, names read with
// the '$', UTF-8 letters and universal character names the compiler takes in them), so a directive
// written across a splice, with comments inside or as "%:include" is found; an include inside
// "#if 0" is judged too.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Include {
    int line = 0;        // physical line of the directive's start
    char kind = 0;       // '"', '<', or 0 for a name the check cannot read (a macro)
    std::string name;    // between the quotes or brackets
    std::string written; // the directive as written, for messages
};

// GCC (and clang) take '$' into names as a letter, and any byte of a UTF-8 sequence; a reader that
// stopped at '$' would read the "R" of `$R"(` as a raw string's start and skip what follows.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// The source after line splicing, with the physical line each character came from.
struct Spliced {
    std::string text;
    std::vector<int> lines;
};

Spliced splice(const std::string& raw) {
    std::string text = raw;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    Spliced out;
    out.text.reserve(text.size());
    out.lines.reserve(text.size());
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // CR LF and a lone CR both end a line.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            c = '\n';
        }
        if (c == '\\') {
            // GCC also splices a backslash followed by blanks before the line's end.
            size_t j = i + 1;
            while (j < text.size() && isHorizontalSpace(text[j])) {
                ++j;
            }
            if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
                if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') {
                    ++j;
                }
                i = j;
                ++line;
                continue;
            }
        }
        out.text.push_back(c);
        out.lines.push_back(line);
        if (c == '\n') {
            ++line;
        }
    }
    return out;
}

// Reads the #include, #include_next and #import directives of a source.
class DirectiveReader {
public:
    explicit DirectiveReader(const std::string& raw) : s_(splice(raw)) {}

    std::vector<Include> read() {
        bool lineStart = true;
        while (pos_ < size()) {
            char c = at(pos_);
            if (c == '\n') {
                lineStart = true;
                ++pos_;
            } else if (isHorizontalSpace(c)) {
                ++pos_;
            } else if (startsComment()) {
                // A comment that spans lines leaves the next text at a line's start as a newline would.
                if (skipComment()) {
                    lineStart = true;
                }
            } else if (lineStart && (c == '#' || (c == '%' && at(pos_ + 1) == ':'))) {
                directive();
                lineStart = false;
            } else {
                token();
                lineStart = false;
            }
        }
        return std::move(found_);
    }

private:
    size_t size() const { return s_.text.size(); }
    char at(size_t i) const { return i < size() ? s_.text[i] : '\0'; }
    bool startsComment() const { return at(pos_) == '/' && (at(pos_ + 1) == '/' || at(pos_ + 1) == '*'); }

    // The length of the part of a name at i: one character, or a universal character name
    // (\uXXXX, \UXXXXXXXX), which the compiler reads as a letter of the name; 0 where no name goes on.
    size_t nameCharAt(size_t i) const {
        if (isIdentifierChar(at(i))) {
            return 1;
        }
        if (at(i) != '\\' || (at(i + 1) != 'u' && at(i + 1) != 'U')) {
            return 0;
        }
        const size_t digits = at(i + 1) == 'u' ? 4 : 8;
        for (size_t k = 0; k < digits; ++k) {
            if (!isHexDigit(at(i + 2 + k))) {
                return 0;
            }
        }
        return 2 + digits;
    }

    // Skips a comment; true when it held a newline.
    bool skipComment() {
        if (at(pos_ + 1) == '/') {
            while (pos_ < size() && at(pos_) != '\n') {
                ++pos_;
            }
            return false;
        }
        bool newline = false;
        pos_ += 2;
        while (pos_ < size() && !(at(pos_) == '*' && at(pos_ + 1) == '/')) {
            newline = newline || at(pos_) == '\n';
            ++pos_;
        }
        pos_ = std::min(size(), pos_ + 2);
        return newline;
    }

    // Blanks and comments inside a directive, which does not end at a newline inside a comment.
    void skipDirectiveSpace() {
        while (pos_ < size()) {
            if (isHorizontalSpace(at(pos_))) {
                ++pos_;
            } else if (at(pos_) == '/' && at(pos_ + 1) == '*') {
                skipComment();
            } else {
                return;
            }
        }
    }

    // The rest of a directive; a comment that spans lines does not end it.
    void skipRestOfLine() {
        while (pos_ < size() && at(pos_) != '\n') {
            if (isHorizontalSpace(at(pos_))) {
                ++pos_;
            } else if (startsComment()) {
                skipComment();
            } else {
                token();
            }
        }
    }

    void directive() {
        const size_t start = pos_;
        const int line = s_.lines[pos_];
        pos_ += at(pos_) == '#' ? 1 : 2;
        skipDirectiveSpace();
        size_t nameEnd = pos_;
        while (nameEnd < size() && isIdentifierChar(at(nameEnd))) {
            ++nameEnd;
        }
        const std::string name = s_.text.substr(pos_, nameEnd - pos_);
        pos_ = nameEnd;
        if (name != "include" && name != "include_next" && name != "import") {
            skipRestOfLine();
            return;
        }
        skipDirectiveSpace();
        Include include;
        include.line = line;
        const char open = at(pos_);
        const char close = open == '"' ? '"' : '>';
        if (open == '"' || open == '<') {
            size_t end = pos_ + 1;
            while (end < size() && at(end) != close && at(end) != '\n') {
                ++end;
            }
            if (at(end) == close) {
                include.kind = open;
                include.name = s_.text.substr(pos_ + 1, end - pos_ - 1);
                pos_ = end + 1;
            }
        }
        skipRestOfLine();
        // As one line, its blanks and line ends run together.
        for (size_t i = start; i < pos_; ++i) {
            const char c = at(i);
            if (isHorizontalSpace(c) || c == '\n') {
                if (!include.written.empty() && include.written.back() != ' ') {
                    include.written.push_back(' ');
                }
            } else {
                include.written.push_back(c);
            }
        }
        if (!include.written.empty() && include.written.back() == ' ') {
            include.written.pop_back();
        }
        found_.push_back(include);
    }

    // One token of ordinary text: literals whole, so that what they hold is not taken for a comment.
    void token() {
        const char c = at(pos_);
        if (c >= '0' && c <= '9') {
            // A number, with its digit separators (1'000) and exponent signs.
            ++pos_;
            while (pos_ < size()) {
                const char d = at(pos_);
                if (const size_t length = nameCharAt(pos_)) {
                    pos_ += length;
                } else if (d == '.' || (d == '\'' && nameCharAt(pos_ + 1) > 0)) {
                    ++pos_;
                } else if ((d == '+' || d == '-') && (std::string("eEpP").find(at(pos_ - 1)) != std::string::npos)) {
                    ++pos_;
                } else {
                    break;
                }
            }
            return;
        }
        if (nameCharAt(pos_) > 0) {
            const size_t start = pos_;
            while (const size_t length = nameCharAt(pos_)) {
                pos_ += length;
            }
            const std::string prefix = s_.text.substr(start, pos_ - start);
            if (at(pos_) == '"' && !prefix.empty() && prefix.back() == 'R' &&
                (prefix == "R" || prefix == "LR" || prefix == "uR" || prefix == "UR" || prefix == "u8R")) {
                rawString();
            } else if ((at(pos_) == '"' || at(pos_) == '\'') &&
                       (prefix == "L" || prefix == "u" || prefix == "U" || prefix == "u8")) {
                quoted(at(pos_));
            }
            return;
        }
        if (c == '"' || c == '\'') {
            quoted(c);
            return;
        }
        ++pos_;
    }

    // A string or character literal; one left open ends at the line's end, as the compiler takes it.
    void quoted(char quote) {
        ++pos_;
        while (pos_ < size() && at(pos_) != quote && at(pos_) != '\n') {
            pos_ += at(pos_) == '\\' ? 2 : 1;
        }
        if (at(pos_) == quote) {
            ++pos_;
        }
    }

    void rawString() {
        const size_t open = s_.text.find('(', pos_ + 1);
        if (open == std::string::npos || open - pos_ - 1 > 16) {
            quoted('"');
            return;
        }
        const std::string end = ")" + s_.text.substr(pos_ + 1, open - pos_ - 1) + "\"";
        const size_t close = s_.text.find(end, open + 1);
        pos_ = close == std::string::npos ? size() : close + end.size();
    }

    Spliced s_;
    size_t pos_ = 0;
    std::vector<Include> found_;
};

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isSourceName(const fs::path& path) {
    static const std::set<std::string> extensions = {".h",   ".hh",  ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp",
                                                     ".tcc", ".tpp", ".c",   ".cc",  ".cpp", ".cxx", ".c++"};
    return extensions.count(path.extension().string()) > 0;
}

// Both paths absolute and normal.
bool isWithin(const fs::path& path, const fs::path& folder) {
    const std::string& p = path.native();
    const std::string& f = folder.native();
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

struct Layer {
    std::string name;
    int line = 0;
    fs::path place; // client/<name> when it exists there, else <repository>/<name>
};

class Checker {
public:
    Checker(fs::path root, std::vector<fs::path> includeFolders)
        : root_(std::move(root)), includeFolders_(std::move(includeFolders)) {}

    int run() {
        if (!readLayers()) {
            return 2;
        }
        collectSources();
        while (!pending_.empty()) {
            const fs::path file = *pending_.begin();
            pending_.erase(pending_.begin());
            checkFile(file);
        }
        if (!undeclared_.empty()) {
            std::string names;
            for (const auto& name : undeclared_) {
                names += (names.empty() ? "" : ", ") + name;
            }
            std::cout << "folders not declared in client/layers.txt: " << names << "\n";
        }
        if (breaks_ > 0 || !undeclared_.empty()) {
            std::cout << breaks_ << " includes go against client/layers.txt\n";
            return 1;
        }
        std::cout << "layers: every include of the layered folders follows client/layers.txt (" << checked_.size()
                  << " files)\n";
        return 0;
    }

private:
    bool readLayers() {
        const fs::path rules = root_ / "client" / "layers.txt";
        std::ifstream in(rules);
        if (!in) {
            std::cout << "cannot read " << rules.string() << "\n";
            return false;
        }
        std::string text;
        int line = 0;
        while (std::getline(in, text)) {
            std::istringstream words(text);
            std::string word;
            if (!(words >> word) || word[0] == '#') {
                continue;
            }
            ++line;
            do {
                Layer layer{word, line, root_ / "client" / word};
                if (!fs::exists(layer.place) && fs::exists(root_ / word)) {
                    layer.place = root_ / word;
                }
                layer.place = fs::weakly_canonical(layer.place);
                layers_.push_back(layer);
            } while (words >> word);
        }
        return true;
    }

    const Layer* layerOf(const fs::path& file) const {
        for (const auto& layer : layers_) {
            if (file == layer.place || isWithin(file, layer.place)) {
                return &layer;
            }
        }
        return nullptr;
    }

    std::string shown(const fs::path& file) const { return file.lexically_relative(root_).generic_string(); }

    void collectSources() {
        for (const auto& layer : layers_) {
            if (fs::is_regular_file(layer.place)) {
                pending_.insert(fs::canonical(layer.place));
            }
        }
        // Every source of client/, so that one in an undeclared folder is found, and every source of
        // the declared folders beside client/.
        std::vector<fs::path> trees = {root_ / "client"};
        for (const auto& layer : layers_) {
            if (fs::is_directory(layer.place) && !isWithin(layer.place, root_ / "client")) {
                trees.push_back(layer.place);
            }
        }
        for (const auto& tree : trees) {
            if (!fs::is_directory(tree)) {
                continue;
            }
            for (const auto& entry : fs::recursive_directory_iterator(tree)) {
                if (entry.is_regular_file() && isSourceName(entry.path())) {
                    pending_.insert(fs::canonical(entry.path()));
                }
            }
        }
    }

    // The file the compiler opens for an include of `file`, if it is one of the repository's.
    std::optional<fs::path> resolve(const fs::path& file, const Include& include) {
        const fs::path name(include.name);
        if (name.is_absolute()) {
            return opened(name);
        }
        if (include.kind == '"') {
            if (auto beside = opened(file.parent_path() / name)) {
                return beside;
            }
        }
        // Beyond the including file's folder the answer depends on the name alone.
        const auto known = resolved_.find(include.name);
        if (known != resolved_.end()) {
            return known->second;
        }
        std::optional<fs::path> found;
        for (const auto& folder : includeFolders_) {
            if (auto candidate = opened(folder / name)) {
                found = candidate;
                break;
            }
        }
        resolved_[include.name] = found;
        return found;
    }

    // The real path of the file at `path` if one exists there. The system resolves each ".." after
    // the folder before it, which must exist: "x/../a.h" opens nothing when x is missing, so the
    // path is tried as written, not tidied first.
    static std::optional<fs::path> opened(const fs::path& path) {
        std::error_code error;
        if (!fs::is_regular_file(path, error)) {
            return std::nullopt;
        }
        fs::path real = fs::canonical(path, error);
        if (error) {
            return std::nullopt;
        }
        return real;
    }

    void checkFile(const fs::path& file) {
        if (!checked_.insert(file).second) {
            return;
        }
        const Layer* from = layerOf(file);
        if (!from) {
            undeclared_.insert(file.lexically_relative(root_ / "client").begin()->string());
            return;
        }
        const auto text = readFile(file);
        if (!text) {
            std::cout << shown(file) << ": cannot be read\n";
            ++breaks_;
            return;
        }
        for (const auto& include : DirectiveReader(*text).read()) {
            const std::string where = shown(file) + ":" + std::to_string(include.line) + ": ";
            if (include.kind == 0) {
                std::cout << where << include.written
                          << ": no file name in quotes or angle brackets (a macro?), which the check cannot follow\n";
                ++breaks_;
                continue;
            }
            const auto target = resolve(file, include);
            if (!target || !isWithin(*target, root_)) {
                continue;
            }
            const Layer* to = layerOf(*target);
            if (!to) {
                std::cout << where << include.written << " opens " << shown(*target)
                          << ", which is in no folder of client/layers.txt\n";
                ++breaks_;
                continue;
            }
            if (to->line > from->line) {
                std::cout << where << include.written << " opens " << shown(*target) << ": " << from->name
                          << " may not include " << to->name << "\n";
                ++breaks_;
            }
            // What a layered file includes is checked as well, whatever its name ends with.
            if (!checked_.count(*target)) {
                pending_.insert(*target);
            }
        }
    }

    fs::path root_;
    std::vector<fs::path> includeFolders_;
    std::vector<Layer> layers_;
    std::set<fs::path> pending_;
    std::set<fs::path> checked_;
    std::set<std::string> undeclared_;
    std::map<std::string, std::optional<fs::path>> resolved_;
    int breaks_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: check_layers <repository> [<include folder>...]\n";
        return 2;
    }
    std::error_code error;
    const fs::path root = fs::canonical(argv[1], error);
    if (error) {
        std::cerr << "no repository at " << argv[1] << "\n";
        return 2;
    }
    std::vector<fs::path> folders;
    for (int i = 2; i < argc; ++i) {
        const fs::path folder = fs::path(argv[i]).is_absolute() ? fs::path(argv[i]) : root / argv[i];
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    if (folders.empty()) {
        folders = {root, root / "client"};
    }
    return Checker(root, folders).run();
}
