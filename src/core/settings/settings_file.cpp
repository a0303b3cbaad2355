// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/app_paths.h"
#include "core/platform/atomic_file.h"
#include "core/platform/paths.h"
#include "core/platform/system_errors.h"
#include "core/platform/unicode.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFileName = "settings.json";

// ---------------------------------------------------------------- error text

// A section that makes the whole file unusable; `where` names it for the
// command line's message ("conversion.resolution").
class UnusableSection : public InvalidValueError {
  public:
    explicit UnusableSection(std::string where)
        : InvalidValueError("Unusable settings section: " + where), where_(std::move(where)) {}
    const std::string& where() const noexcept { return where_; }

  private:
    std::string where_;
};

std::string size_limit_text() {
    static_assert(MAX_SETTINGS_FILE_SIZE % (1u << 20) == 0, "the text counts whole MiB");
    return std::to_string(MAX_SETTINGS_FILE_SIZE >> 20) + " MiB";
}

// ---------------------------------------------------------------- read rules

bool truth(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN counts as true
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return false;
    }
}

const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool truth_or(const Json& object, std::string_view key, bool fallback) {
    const Json* value = member(object, key);
    return value ? truth(*value) : fallback;
}

template <class E>
E enum_or(const Json& object, std::string_view key, E fallback) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return fallback;
    return try_parse_enum<E>(value->get_ref<const std::string&>()).value_or(fallback);
}

// A decimal integer with optional sign and surrounding white space, digits of
// any script; nothing when the text is anything else or does not fit an int.
std::optional<int> parse_int_text(std::string_view text) {
    const std::u32string chars = utf8_to_u32(trim_unicode(text));
    std::size_t i = 0;
    bool negative = false;
    if (i < chars.size() && (chars[i] == U'+' || chars[i] == U'-')) {
        negative = chars[i] == U'-';
        ++i;
    }
    if (i == chars.size()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (; i < chars.size(); ++i) {
        const auto digit = decimal_digit_value(chars[i]);
        if (!digit) return std::nullopt;
        // Saturate: anything beyond the int range is rejected below anyway.
        if (magnitude <= std::int64_t{INT_MAX} + 1) magnitude = magnitude * 10 + *digit;
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    if (number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

int int_or(const Json* value, int fallback) {
    if (!value) return fallback;
    switch (value->type()) {
        case Json::value_t::boolean:
            return value->get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: {
            const auto number = value->get<std::int64_t>();
            return number < INT_MIN || number > INT_MAX ? fallback : static_cast<int>(number);
        }
        case Json::value_t::number_unsigned: {
            const auto number = value->get<std::uint64_t>();
            return number > static_cast<std::uint64_t>(INT_MAX) ? fallback
                                                                : static_cast<int>(number);
        }
        case Json::value_t::number_float: {
            const double number = std::trunc(value->get<double>());
            if (!std::isfinite(number) || number < INT_MIN || number > INT_MAX) return fallback;
            return static_cast<int>(number);
        }
        case Json::value_t::string:
            return parse_int_text(value->get_ref<const std::string&>()).value_or(fallback);
        default:
            return fallback;
    }
}

// Text for a value that should have been a string. Containers give "" so that
// no nesting depth is ever walked recursively.
std::string text_of(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value.dump();
        default:
            return {};
    }
}

// Section rule: missing or empty-like is an empty object; any other
// non-object makes the whole file unusable. `where` is the section's full
// name, for the message.
const Json& section(const Json& object, std::string_view key, std::string_view where) {
    static const Json empty = Json::object();
    const Json* value = member(object, key);
    if (!value || !truth(*value)) return empty;
    if (!value->is_object()) throw UnusableSection(std::string(where));
    return *value;
}

// ---------------------------------------------------------------- non-finite numbers

// A JSON number as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
}

// True for a valid number literal too large for a double (1e400, or four
// hundred digits); false for one that merely underflows towards zero.
bool overflows_double(std::string_view token) {
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc::result_out_of_range || end != token.data() + token.size()) return false;
    // Out of range one way or the other: the sign of the decimal order of
    // magnitude (value = 0.d1d2... x 10^order) tells which.
    if (token.front() == '-') token.remove_prefix(1);
    const std::size_t e = std::min(token.find_first_of("eE"), token.size());
    const std::string_view mantissa = token.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::string_view int_part = mantissa.substr(0, point);
    const std::string_view frac_part = mantissa.substr(std::min(point + 1, mantissa.size()));
    std::int64_t order = 0;
    if (const auto first = int_part.find_first_not_of('0'); first != std::string_view::npos) {
        order = static_cast<std::int64_t>(int_part.size() - first);
    } else if (const auto lead = frac_part.find_first_not_of('0'); lead != std::string_view::npos) {
        order = -static_cast<std::int64_t>(lead);
    } else {
        return false;  // zero
    }
    std::int64_t exponent = 0;
    if (e < token.size()) {
        std::string_view digits = token.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
            digits.remove_prefix(1);
        for (char d : digits)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (d - '0');
        if (negative) exponent = -exponent;
    }
    return order + exponent > 0;
}

// The reader accepts the number words NaN, Infinity and -Infinity and number
// literals beyond the double range, as non-finite numbers: a JSON parser
// without them would discard the whole file for one odd value. They are handed
// on as strings holding the same word, which every read rule treats like a
// non-finite number (true, no integer, no member value, not a section).
// Only value positions are touched, so an invalid document stays invalid.
std::string accept_non_finite_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<char> containers;  // '{' or '['
    bool expect_value = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text.substr(start, i - start));
            expect_value = false;
            continue;
        }
        if (c == '{' || c == '[') {
            containers.push_back(c);
            expect_value = c == '[';
        } else if (c == '}' || c == ']') {
            if (!containers.empty()) containers.pop_back();
            expect_value = false;
        } else if (c == ':') {
            expect_value = true;
        } else if (c == ',') {
            expect_value = !containers.empty() && containers.back() == '[';
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            // A bare token: a literal, a number, or garbage for the parser to reject.
            std::size_t end = i;
            while (end < text.size() &&
                   std::string_view(" \t\n\r,:[]{}\"").find(text[end]) == std::string_view::npos)
                ++end;
            const std::string_view token = text.substr(i, end - i);
            const bool non_finite = token == "NaN" || token == "Infinity" || token == "-Infinity" ||
                                    (is_json_number(token) && overflows_double(token));
            if (expect_value && non_finite) {
                out += '"';
                out.append(token);
                out += '"';
            } else {
                out.append(token);
            }
            expect_value = false;
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------- files

// The bytes of the settings file at `path`, or in `problem` why the file
// cannot be used. The size is checked before anything is read, and no more
// than one byte past the limit is ever read, so a file that grows meanwhile
// is refused as well.
std::optional<std::string> read_settings_bytes(const fs::path& path, std::string& problem) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        problem = "it does not exist";
        return std::nullopt;
    }
    if (ec) {
        problem = "it cannot be read: " + system_error_text(ec);
        return std::nullopt;
    }
    if (status.type() == fs::file_type::directory) {
        problem = "it is a folder, not a file";
        return std::nullopt;
    }
    // A pipe or a device could block the reader or never end.
    if (status.type() != fs::file_type::regular) {
        problem = "it is not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        problem = "it cannot be read: " + system_error_text(ec);
        return std::nullopt;
    }
    const std::string too_large = "it is larger than " + size_limit_text();
    if (size > MAX_SETTINGS_FILE_SIZE) {
        problem = too_large + " (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }

    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        problem = "it cannot be opened";
        if (error != 0)
            problem += ": " + system_error_text(std::error_code(error, std::generic_category()));
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[16384];
    while (bytes.size() <= MAX_SETTINGS_FILE_SIZE) {
        const std::size_t want = std::min<std::size_t>(
            sizeof buffer, static_cast<std::size_t>(MAX_SETTINGS_FILE_SIZE + 1 - bytes.size()));
        in.read(buffer, static_cast<std::streamsize>(want));
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) {
        problem = "it cannot be read";
        return std::nullopt;
    }
    if (bytes.size() > MAX_SETTINGS_FILE_SIZE) {
        problem = too_large;
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The parsed text, or a discarded value with the reason in `problem`.
Json parse_settings_text(std::string_view text, std::string& problem) {
    const Json discarded(Json::value_t::discarded);
    if (text.empty()) {
        problem = "it is empty";
        return discarded;
    }
    if (starts_with_bom(text)) {
        problem = "it starts with a byte order mark";
        return discarded;
    }
    // The parser takes a NUL byte for the end of its input, which would let
    // "{...}\0garbage" through; raw NUL never occurs in JSON text.
    if (text.find('\0') != std::string_view::npos) {
        problem = "it contains a NUL byte";
        return discarded;
    }
    if (!is_valid_utf8(text)) {
        problem = "it is not UTF-8 text";
        return discarded;
    }
    const std::string prepared = accept_non_finite_numbers(text);
    try {
        return Json::parse(prepared);
    } catch (const Json::parse_error& e) {
        // Only the line: the preparation above keeps line ends where they
        // were but may shift columns.
        const std::size_t end = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, prepared.size());
        const auto line = 1 + std::count(prepared.begin(),
                                         prepared.begin() + static_cast<std::ptrdiff_t>(end), '\n');
        problem = "it is not valid JSON (line " + std::to_string(line) + ")";
    } catch (const std::exception& e) {
        problem = std::string("it cannot be parsed: ") + e.what();
    }
    return discarded;
}

Json parse_settings_text(std::string_view text) {
    std::string problem;
    return parse_settings_text(text, problem);
}

}  // namespace

const fs::path& settings_file() {
    static const fs::path file = user_app_directory() / std::string(kFileName);
    return file;
}

namespace {

// The object at a section path ("conversion.resolution") of `root`, made when
// missing; the writer's side.
Json& section_for_writing(Json& root, std::string_view path) {
    Json* object = &root;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        // An ordered object: sections come in the order the table first names them.
        object = &(*object)[std::string(path.substr(0, dot))];
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return *object;
}

// The reader's side: the sections of one file, each checked by the section
// rule the first time a setting of it is read, outermost first.
class Sections {
  public:
    explicit Sections(const Json& root) : root_(root) {}

    const Json& get(std::string_view path) {
        if (path.empty()) return root_;
        for (const auto& [known, object] : found_)
            if (known == path) return *object;
        const std::size_t dot = path.rfind('.');
        const Json& parent = dot == std::string_view::npos ? root_ : get(path.substr(0, dot));
        const std::string_view key = dot == std::string_view::npos ? path : path.substr(dot + 1);
        const Json& object = section(parent, key, path);
        found_.emplace_back(std::string(path), &object);
        return object;
    }

  private:
    const Json& root_;
    std::vector<std::pair<std::string, const Json*>> found_;
};

// A value of the file as the record's type, by the read rules; `fallback`
// when the key is missing or its value unusable.
bool read_value(const Json& object, const Setting<bool>& setting, bool fallback) {
    return truth_or(object, setting.key, fallback);
}
int read_value(const Json& object, const Setting<int>& setting, int fallback) {
    return std::clamp(int_or(member(object, setting.key), fallback), setting.min, setting.max);
}
template <class E>
requires std::is_enum_v<E> E read_value(const Json& object, const Setting<E>& setting, E fallback) {
    return enum_or(object, setting.key, fallback);
}
std::string read_value(const Json& object, const Setting<std::string>& setting,
                       const std::string& fallback) {
    const Json* value = member(object, setting.key);
    return value ? text_of(*value) : fallback;
}
std::vector<std::string> read_value(const Json& object,
                                    const Setting<std::vector<std::string>>& setting,
                                    const std::vector<std::string>& fallback) {
    const Json* list = member(object, setting.key);
    if (!list || !list->is_array()) return fallback;
    std::vector<std::string> texts;
    for (const auto& element : *list) texts.push_back(text_of(element));
    return texts;
}

template <class T>
Json json_value(const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return std::string(to_value(value));
    } else {
        return value;
    }
}

}  // namespace

Json settings_to_json(const AppSettings& settings) {
    Json data = Json::object();
    visit_settings(
        [&](const auto& setting, const auto& value) {
            section_for_writing(data, setting.section)[std::string(setting.key)] =
                json_value(value);
        },
        settings);
    return data;
}

AppSettings settings_from_json(const Json& data) {
    if (!data.is_object()) throw InvalidValueError("Settings root is not an object");
    // A key that is missing or unusable takes its own default, the record's.
    const AppSettings defaults;
    AppSettings s;
    Sections sections(data);
    visit_settings(
        [&](const auto& setting, auto& value, const auto& fallback) {
            value = read_value(sections.get(setting.section), setting, fallback);
        },
        s, defaults);
    // A preset stands for its own number, whatever number the file holds.
    s.conversion.quality =
        QualitySettings::of(s.conversion.quality.preset, s.conversion.quality.quality);
    return s;
}

std::string settings_to_text(const AppSettings& settings) {
    // An invalid UTF-8 byte (a path name from a foreign file system) is saved
    // as U+FFFD rather than failing the whole save.
    std::string text = settings_to_json(settings).dump(2, ' ', /*ensure_ascii=*/false,
                                                       Json::error_handler_t::replace);
    text += '\n';
#ifdef _WIN32
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

SettingsFileRead read_settings_file(const fs::path& path) {
    SettingsFileRead result;
    try {
        const auto text = read_settings_bytes(path, result.problem);
        if (!text) return result;
        const Json data = parse_settings_text(*text, result.problem);
        if (data.is_discarded()) return result;
        if (!data.is_object()) {
            result.problem = "its top level is not a JSON object";
            return result;
        }
        result.settings = settings_from_json(data);
    } catch (const UnusableSection& e) {
        result.problem = "its \"" + e.where() + "\" section is not a JSON object";
    } catch (const std::exception& e) {
        result.problem = std::string("it cannot be read: ") + e.what();
    }
    return result;
}

AppSettings load_settings(const std::optional<fs::path>& path) {
    try {
        (void)settings_file();  // the location is fixed by the module's first use
        // Any file that cannot be used as a whole gives the defaults, silently.
        SettingsFileRead read = read_settings_file(path ? *path : settings_file());
        return read.settings ? std::move(*read.settings) : default_settings();
    } catch (const std::exception&) {
        return default_settings();
    }
}

void save_settings(const AppSettings& settings, const std::optional<fs::path>& path) {
    try {
        (void)settings_file();  // the location is fixed by the module's first use
        const fs::path target = path ? *path : settings_file();
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw_io_error(ec, folder);

        // The whole text exists before any file is made.
        const std::string text = settings_to_text(settings);
        // Never write what the reader would refuse: that would trade the
        // earlier file for the defaults at the next start.
        if (text.size() > MAX_SETTINGS_FILE_SIZE)
            throw InvalidValueError("Settings text is larger than " + size_limit_text() +
                                    ", not saved: " + path_text(target));

        AtomicWriteOptions options;
        options.unique_prefix = ".settings.";
        // What reached the disk must be what the reader takes back.
        options.check = [](const fs::path& written) {
            const auto text = read_whole_file(written);
            if (!text) throw IoError("Cannot read back the settings file: " + path_text(written));
            if (parse_settings_text(*text).is_discarded())
                throw InvalidValueError("Written settings do not parse back: " +
                                        path_text(written));
        };
        write_file_atomically(target, text, options);
    } catch (const fs::filesystem_error& e) {
        throw_io_error(e.code(), e.path1());
    }
}

}  // namespace tarnwick
