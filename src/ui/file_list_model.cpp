// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/file_list_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/batch/file_handler.h"
#include "core/imaging/codec.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/png_colours.h"
#include "core/platform/number_text.h"
#include "core/platform/paths.h"
#include "core/platform/unicode.h"
#include "core/vocabulary/errors.h"
#include "core/vocabulary/models.h"
#include "ui/settings_model.h"

namespace tarnwick {

namespace {

// Keeps the list of images to convert and words what is shown about them. An add takes three
// steps: plan_add sifts the offered paths against a set of listed keys, the candidates are
// checked, and prepare_add builds entries that FileListModel::append moves into the rows. The
// first two need only a key set, so they can run against a snapshot while the list lives on;
// append notices whether the list's keys changed meanwhile. Rows and keys must change together, or
// duplicates are misjudged. Sorting moves rows, while each entry's number remembers the order
// added. Other functions turn conversion results into Korean texts.
std::string waiting_status() { return std::string(to_value(ProcessingStatus::Waiting)); }

// The value of a decimal digit of any script. File names are mostly ASCII,
// and no script's digits come before U+0660: the general table is asked
// only above that.
std::optional<int> digit_of(char32_t c) {
    // Between the two limits lie characters such as the superscript two (U+00B2), which therefore
    // count as ordinary text and not as digits.
    if (c < 0x80) return c >= U'0' && c <= U'9' ? std::optional<int>(c - U'0') : std::nullopt;
    if (c < 0x660) return std::nullopt;
    return decimal_digit_value(c);
}

template <class T>
int three_way(const T& a, const T& b) {
    // Needs only operator<. Values that are neither less nor greater give 0, and the next
    // criterion decides.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The place of a status in a file's way through a batch, the failures last;
// an unknown text after them.
int status_rank(const std::string& status) {
    // The position in this array is the rank: Waiting is 0, Failed is 4 and an unknown text 5.
    // Reordering it changes how the status column sorts.
    constexpr ProcessingStatus kWay[] = {ProcessingStatus::Waiting, ProcessingStatus::Processing,
                                         ProcessingStatus::Done, ProcessingStatus::Skipped,
                                         ProcessingStatus::Failed};
    for (int rank = 0; rank < static_cast<int>(std::size(kWay)); ++rank)
        if (status == to_value(kWay[rank])) return rank;
    return static_cast<int>(std::size(kWay));
}

// What an entry sorts by: its text (names, folders, formats) or a value with
// a second one for ties, whether it has nothing to sort by (files without a
// result in a result column), and its number for ties. Gathered once into
// one array before sorting, so that the comparisons stay within it.
struct SortItem {
    // Only views: the strings behind them, in a ListedFile or in order_of's `formats`, must stay
    // in place until the sort is over.
    std::u32string_view text;
    std::u32string_view then;  // the folder column sorts by the name within a folder
    double value = 0;
    double tie = 0;
    bool missing = false;
    int number = 0;
    // The entry's place before sorting, from which order_of builds its answer.
    std::uint32_t index = 0;
};

// Fills just the fields the column sorts by. The others keep their defaults, which are equal in
// all items, so one comparison serves every column. `format_key` is storage lent by the caller,
// because `text` can only point at a string that outlives this call.
SortItem sort_item(const ListedFile& file, FileColumn column, std::u32string& format_key) {
    const FileEntry& e = file.entry;
    SortItem item;
    item.number = e.number;
    switch (column) {
        case FileColumn::Number:
            item.value = e.number;
            break;
        case FileColumn::Name:
            item.text = file.name_key;
            break;
        case FileColumn::Folder:
            item.text = file.folder_key;
            item.then = file.name_key;
            break;
        case FileColumn::Format:
            format_key = utf8_to_u32(e.original_format);
            item.text = format_key;
            break;
        case FileColumn::Resolution:
            // Multiplied as double, so large sides cannot overflow an int. 4000x3000 and 6000x2000
            // both give 12,000,000, and the width in `tie` then puts the 4000 one first.
            item.value = static_cast<double>(e.width) * e.height;
            item.tie = e.width;
            break;
        case FileColumn::Size:
            item.value = static_cast<double>(e.file_size);
            break;
        case FileColumn::Status:
            item.value = status_rank(e.status);
            break;
        case FileColumn::OutputSize:
            // The flag is needed because `value` stays 0 here, which would otherwise sort like a
            // real size of 0.
            item.missing = !e.output_size;
            if (e.output_size) item.value = static_cast<double>(*e.output_size);
            break;
        case FileColumn::Reduction:
            // A converted file without a share (an empty original) shows "-":
            // it has no value to sort by either.
            item.missing = !e.output_size || !e.reduction_rate;
            if (!item.missing) item.value = *e.reduction_rate;
            break;
    }
    return item;
}

// The places of `count` entries, the i-th given by get(i), in `sort`'s order;
// ties, and the entries without a value (always last), in the order added.
template <class Get>
std::vector<std::size_t> order_of(std::size_t count, const Get& get, ListSort sort) {
    std::vector<SortItem> items;
    items.reserve(count);
    // Formats are few and short; their texts live here while the sort runs.
    std::vector<std::u32string> formats(sort.column == FileColumn::Format ? count : 0);
    std::u32string unused;
    for (std::size_t i = 0; i < count; ++i) {
        // `formats` got its full size up front and must not grow here: short strings keep their
        // characters inside the object, so moving them would leave the views in `items` dangling.
        // The other columns never write to `unused`.
        items.push_back(sort_item(get(i), sort.column,
                                  sort.column == FileColumn::Format ? formats[i] : unused));
        items.back().index = static_cast<std::uint32_t>(i);
    }
    // std::sort is not stable, so the comparison has to settle ties itself. Ending in the index
    // makes it a total order with one possible result.
    std::sort(items.begin(), items.end(), [&](const SortItem& x, const SortItem& y) {
        // Tested before the direction is looked at, so that descending order does not bring these
        // entries to the top.
        if (x.missing != y.missing) return y.missing;
        if (!x.missing) {
            int c = x.text.compare(y.text);
            if (c == 0) c = x.then.compare(y.then);
            if (c == 0) c = three_way(x.value, y.value);
            if (c == 0) c = three_way(x.tie, y.tie);
            // Only the column's own criteria are reversed; the number and index below keep
            // ascending in both directions.
            if (c != 0) return sort.descending ? c > 0 : c < 0;
        }
        if (x.number != y.number) return x.number < y.number;
        return x.index < y.index;
    });
    std::vector<std::size_t> order;
    order.reserve(count);
    // The result maps new places to old ones: order[0] is where the first entry stood before.
    for (const SortItem& item : items) order.push_back(item.index);
    return order;
}

}  // namespace

// Makes a key whose plain comparison puts names in the order people expect. "img9" becomes "img",
// "0", 1, 9, 0 and "img10" becomes "img", "0", 2, 1, 0, 0; the digit counts 1 and 2 differ first,
// so 9 comes before 10. Case is folded beforehand, so "IMG9" gets the same key as "img9".
std::u32string natural_sort_key(std::string_view text) {
    const std::u32string folded = simple_case_fold(utf8_to_u32(text));
    std::u32string key;
    key.reserve(folded.size() + 8);
    for (std::size_t i = 0; i < folded.size();) {
        if (!digit_of(folded[i])) {
            key.push_back(folded[i++]);
            continue;
        }
        // A run of digits: where "0" sorts, then the number of its digits
        // after the leading zeros, the digits, and the zeros last, for ties.
        std::size_t zeros = 0;
        // A character that is no digit gives an empty optional, which does not equal 0, so it ends
        // the run as well.
        while (i < folded.size() && digit_of(folded[i]) == 0) {
            ++zeros;
            ++i;
        }
        std::u32string digits;
        while (i < folded.size()) {
            const auto digit = digit_of(folded[i]);
            if (!digit) break;
            // The digit's value is stored, not its character, so equal numbers in different
            // scripts get equal keys.
            digits.push_back(static_cast<char32_t>(*digit));
            ++i;
        }
        key.push_back(U'0');
        // Comparing lengths first works for runs of digits far too long for an integer type.
        key.push_back(static_cast<char32_t>(digits.size()));
        key += digits;
        // "a7" and "a007" are alike up to here; their 0 and 2 leading zeros put "a7" first. A run
        // of zeros alone has a digit count of 0.
        key.push_back(static_cast<char32_t>(zeros));
    }
    return key;
}

// The keys are made from `entry`, since `file` has been moved from; this relies on `entry` being
// declared before them in the class. They are computed once, so a later change of the entry's name
// or folder would leave them stale.
ListedFile::ListedFile(FileEntry file)
    : entry(std::move(file)),
      name_key(natural_sort_key(entry.name)),
      folder_key(natural_sort_key(entry.folder)) {}

// Leaves `entries` as they are and returns places in it. Each entry is copied into a ListedFile,
// because order_of sorts by the prepared keys.
std::vector<std::size_t> sorted_order(const std::vector<FileEntry>& entries, ListSort sort) {
    std::vector<ListedFile> listed;
    listed.reserve(entries.size());
    for (const auto& entry : entries) listed.emplace_back(entry);
    return order_of(
        listed.size(), [&](std::size_t i) -> const ListedFile& { return listed[i]; }, sort);
}

std::string folder_text(const std::filesystem::path& file,
                        const std::filesystem::path& added_folder) {
    const std::filesystem::path parent = file.parent_path();
    if (!added_folder.empty()) {
        // Works on the text of the paths alone, so both must be resolved alike beforehand, as
        // plan_add does. With /photos added, /photos/trip/a.jpg gives "trip" and /photos/a.jpg
        // gives ".".
        const std::filesystem::path relative = parent.lexically_relative(added_folder);
        // An empty result means the two have no common base, such as different drives; a leading
        // ".." means the file lies elsewhere. Both fall through to the folder's own name.
        const bool inside = !relative.empty() && *relative.begin() != "..";
        if (inside) return relative == "." ? "." : path_text(relative);
    }
    // By itself, or (never from a walk) outside what was added: its folder's
    // name, or the whole folder when it has none (a drive's root).
    const std::filesystem::path name = parent.filename();
    // For /a.jpg the parent is "/", which has no filename, so the whole "/" is shown.
    return name.empty() ? path_text(parent) : path_text(name);
}

// Sends each offered file one of two ways: into counted.rejected with its reason, or into
// candidates, folders and keys. Those three grow together, so one index means the same file in all
// of them, and prepare_add relies on that.
PendingAdd plan_add(const std::vector<OfferedFile>& offered, const PathKeySet& listed) {
    PendingAdd pending;
    // Every file of one folder add shares the folder; it is resolved once.
    std::filesystem::path last_added, last_resolved;
    for (const auto& file : offered) {
        const std::filesystem::path path = resolve_path(file.path);
        if (!is_supported_image(path)) {
            // What a walk brings is an image by its name: the user hears of it.
            if (!file.added_folder.empty() && is_unread_image_extension(lower_suffix(path))) {
                // Only files found in an added folder get here; the same file picked by itself is
                // counted as unsupported below.
                ++pending.counted.unread_formats;
                pending.counted.rejected.push_back({path, RejectReason::UnreadFormat, {}});
                continue;
            }
            ++pending.counted.unsupported;
            pending.counted.rejected.push_back({path, RejectReason::Unsupported, {}});
            continue;
        }
        std::string key = path_key(path);
        // Looks only at what the list held when `listed` was taken; append deals with files listed
        // since then.
        if (listed.contains(key)) {
            ++pending.counted.duplicates;
            pending.counted.rejected.push_back({path, RejectReason::Duplicate, {}});
            continue;
        }
        // Remembers just the last folder, which is enough as long as the files of one folder stand
        // together in the offer.
        if (!file.added_folder.empty() && file.added_folder != last_added) {
            last_added = file.added_folder;
            last_resolved = resolve_path(file.added_folder);
        }
        // A path offered twice stays twice: the second copy is a duplicate
        // only if the first was added (prepare_add).
        pending.folders.push_back(
            folder_text(path, file.added_folder.empty() ? std::filesystem::path() : last_resolved));
        pending.candidates.push_back(path);
        pending.keys.push_back(std::move(key));
    }
    return pending;
}

// checked[i] must be the outcome for pending.candidates[i]. It is taken by value so that formats
// and messages can be moved out. Shorter vectors are tolerated: a missing key or folder is worked
// out here, and a missing outcome is replaced by a default CheckedFile.
PreparedAdd prepare_add(const PendingAdd& pending, std::vector<CheckedFile> checked) {
    PreparedAdd prepared;
    // Starts from the plan's counts, so the final result covers the whole offer, including what
    // never became a candidate.
    prepared.result = pending.counted;
    AddResult& result = prepared.result;
    prepared.keys.reserve(pending.candidates.size());
    for (std::size_t i = 0; i < pending.candidates.size(); ++i) {
        const std::filesystem::path& path = pending.candidates[i];
        std::string key = i < pending.keys.size() ? pending.keys[i] : path_key(path);
        // Holds only files added in this run. If a.jpg is offered twice and reads well, the second
        // copy is a duplicate; if the first copy failed, the second is judged by its own check.
        if (prepared.keys.contains(key)) {
            ++result.duplicates;
            result.rejected.push_back({path, RejectReason::Duplicate, {}});
            continue;
        }
        CheckedFile info = i < checked.size() ? std::move(checked[i]) : CheckedFile{};
        if (!info) {
            ++result.errors;
            result.rejected.push_back({path, RejectReason::Unreadable, std::move(info.error)});
            continue;
        }
        FileEntry entry;
        entry.path = path;
        entry.name = path_text(path.filename());
        entry.original_format = std::move(info.info->format);
        entry.width = info->width;
        entry.height = info->height;
        entry.file_size = info->file_size;
        entry.status = waiting_status();
        entry.folder = i < pending.folders.size() ? pending.folders[i] : folder_text(path, {});
        // The number is left for append to give, since only the list knows how many rows come
        // before.
        prepared.files.push_back(std::make_unique<ListedFile>(std::move(entry)));
        // Comes last because the key is moved away, and only for a file that really was added.
        prepared.keys.insert(std::move(key));
        ++result.added;
    }
    return prepared;
}

CheckedFile CheckedFile::failed(std::string message) {
    CheckedFile checked;
    checked.error = std::move(message);
    return checked;
}

// Turns the expected ways of failing into an outcome with a message, so that one bad file does not
// stop the rest of an add. Exceptions of other kinds pass through to the caller.
CheckedFile check_file(const std::filesystem::path& path) {
    try {
        return read_image_info(path);
    } catch (const ImageLoadError& error) {
        return CheckedFile::failed(error.what());
    } catch (const IoError& error) {
        return CheckedFile::failed(error.what());
    } catch (const InvalidValueError& error) {
        return CheckedFile::failed(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        // A file that vanished or turned unreadable between the checks.
        return CheckedFile::failed(error.what());
    }
}

std::string rejection_reason_text(const RejectedFile& file) {
    switch (file.reason) {
        case RejectReason::Unsupported:
            return "지원하지 않는 파일";
        case RejectReason::Duplicate:
            return "이미 목록에 있음";
        case RejectReason::Unreadable:
            return file.message.empty() ? "읽을 수 없음" : "읽을 수 없음: " + file.message;
        case RejectReason::UnreadFormat: {
            // ".xyz" loses its dot and is shown as "XYZ". The capitals are made by hand for a to
            // z, so the locale has no say.
            std::string format = lower_suffix(file.path);
            if (!format.empty()) format.erase(0, 1);
            for (char& c : format)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return "지원하지 않는 형식 (" + format + ")";
        }
    }
    return {};
}

namespace {

// What the encoder was told: the automatic quality's choice, a size
// limit's, lossless, or what "PNG 색상 줄이기" did.
OutputNote encoding_note(const ConversionResult& result) {
    // The order of these tests is the precedence: the first that applies words the note. The first
    // string of each pair is the brief form, the second the full sentence.
    if (result.lossless) return {"무손실", "무손실 WEBP: 모든 픽셀을 그대로 담았습니다."};
    // A limit that was not met passes on to the tests below; failure_text words that case.
    if (const auto& limit = result.size_limit; limit && limit->fits) {
        const std::string quality = "품질 " + std::to_string(limit->quality);
        const std::string size = std::to_string(limit->resolution.width) + "x" +
                                 std::to_string(limit->resolution.height);
        // At quality 72 and reduced to 1600x1200 the brief text is "품질 72, 1600x1200"; without a
        // reduction it is just "품질 72".
        return {limit->resized ? quality + ", " + size : quality,
                "목표 " + format_file_size(static_cast<std::int64_t>(limit->limit)) + " → " +
                    quality + ", " + format_file_size(static_cast<std::int64_t>(limit->bytes)) +
                    (limit->resized ? " (" + size + "로 줄임)" : "")};
    }
    if (result.measured_score && result.applied_quality) {
        const std::string quality = std::to_string(*result.applied_quality);
        return {"화질 " + quality,
                "자동 화질 " + quality + " (점수 " + fixed_text(*result.measured_score, 1) + ")"};
    }
    // Three outcomes: the reduced colours were kept, they were dropped because the file grew, or,
    // in the last return, because the score missed the threshold quoted beside it.
    if (const auto& palette = result.palette) {
        const std::string score = fixed_text(palette->score, 1);
        const std::string colours = std::to_string(palette->colours) + "색";
        if (palette->kept)
            return {colours, "PNG 색상 줄이기: " + colours + " (점수 " + score + ")"};
        if (palette->larger) {
            return {"색상 유지", "색상을 줄이면 파일이 더 커져 원래 색상으로 저장했습니다 (" +
                                     colours + ", 점수 " + score + ")."};
        }
        return {"색상 유지", "색상을 줄이면 원본과 달라 보여 원래 색상으로 저장했습니다 (점수 " +
                                 score + ", 기준 " + fixed_text(kPngColoursScore, 0) + ")."};
    }
    // An ordinary conversion has nothing to tell and leaves both texts empty.
    return {};
}

}  // namespace

OutputNote output_note(const ConversionResult& result) {
    OutputNote note = encoding_note(result);
    if (result.source_frames) {
        // An animation or a TIFF of several pages: only its first went.
        const bool pages = result.frames_are_pages;
        const std::string brief = pages ? "첫 페이지만" : "첫 프레임만";
        const std::string detail = std::string(pages ? "페이지 " : "프레임 ") +
                                   std::to_string(*result.source_frames) + "개 중 첫 " +
                                   (pages ? "페이지" : "프레임") + "만 변환했습니다.";
        // Added to the encoder's note, not put in its place: "무손실" becomes "무손실, 첫 프레임만", while
        // the full sentences go on separate lines.
        note.brief = note.brief.empty() ? brief : note.brief + ", " + brief;
        note.detail = note.detail.empty() ? detail : note.detail + "\n" + detail;
    }
    return note;
}

std::string failure_sentence(FailureKind kind) {
    // There is no default label, so compilers that warn about unhandled enumerators can point here
    // when a kind is added. None and Other share the general sentence at the end.
    switch (kind) {
        case FailureKind::NotFound:
            return "파일을 찾을 수 없습니다. 옮겨졌거나 지워졌을 수 있습니다.";
        case FailureKind::NoPermission:
            return "파일을 읽거나 쓸 권한이 없습니다.";
        case FailureKind::Damaged:
            return "파일이 손상되어 읽을 수 없습니다.";
        case FailureKind::Unsupported:
            return "지원하지 않는 형식의 파일입니다.";
        case FailureKind::PixelLimit:
            // Whole-number division: a limit of 89,500,000 pixels would read as 89.
            return "이미지가 너무 커서 처리할 수 없습니다 (최대 " +
                   std::to_string(MAX_IMAGE_PIXELS / 1'000'000) + "메가픽셀).";
        case FailureKind::DiskFull:
            return "디스크 공간이 부족해 저장하지 못했습니다.";
        case FailureKind::Io:
            return "파일을 읽거나 쓰지 못했습니다.";
        case FailureKind::SizeLimit:
            return "용량 제한에 맞출 수 없습니다.";
        case FailureKind::OutputLarger:
            return "원본보다 커서 건너뛰었습니다.";
        case FailureKind::None:
        case FailureKind::Other:
            break;
    }
    return "변환하지 못했습니다.";
}

std::string failure_text(const ConversionResult& result) {
    // Goes from the most specific case to the most general. A missed size limit comes first
    // because its figures say more than the sentence for its kind.
    if (const auto& limit = result.size_limit; limit && !limit->fits) {
        return "용량 제한 " + format_file_size(static_cast<std::int64_t>(limit->limit)) +
               "에 맞출 수 없습니다 (가장 작게 " +
               format_file_size(static_cast<std::int64_t>(limit->bytes)) + ", 품질 " +
               std::to_string(limit->quality) + ", " + std::to_string(limit->resolution.width) +
               "x" + std::to_string(limit->resolution.height) + ").";
    }
    // Without the size of the larger output there is nothing to compare, and the plain sentence
    // for this kind is used further down.
    if (result.failure_kind == FailureKind::OutputLarger && result.larger_output_size) {
        return "원본보다 커서 건너뜀 (" +
               format_file_size(static_cast<std::int64_t>(*result.larger_output_size)) + " > " +
               format_file_size(result.original_size) + ")";
    }
    // With no kind to word, the message is passed on as it is, and may be empty.
    if (result.failure_kind == FailureKind::None) return result.error_message;
    // The sentence, then the technical detail for the curious.
    std::string text = failure_sentence(result.failure_kind);
    if (!result.error_message.empty()) text += "\n" + result.error_message;
    return text;
}

std::string format_reduction(double percent) {
    // Fixed-point, correctly rounded and whatever the locale; a share that
    // rounds to zero has no sign.
    if (std::abs(percent) < 0.05) percent = 0.0;
    // By now -0.04 has become 0.0 and reads "0.0%", while -3.2 keeps its sign and reads "-3.2%".
    std::string text = fixed_text(percent, 1);
    if (text == "-0.0") text = "0.0";
    return text + "%";
}

std::string savings_text(std::int64_t original_total, std::int64_t output_total) {
    const auto percent = reduction_rate(original_total, output_total);
    // Without a percentage there is no sentence at all, so callers must expect an empty text.
    if (!percent) return {};
    const std::int64_t saved = original_total - output_total;
    // Growing from 400,000 to 500,000 bytes gives -100,000. The word for an increase carries the
    // direction, so the size itself is shown as positive.
    if (saved < 0) {
        return "총 " + format_file_size(-saved) + " 증가 (" + format_reduction(*percent) + ")";
    }
    return "총 " + format_file_size(saved) + " 절약 (" + format_reduction(*percent) + ")";
}

// The key set exists from the start and is only ever replaced by another, so path_keys_ can be
// dereferenced without a check.
FileListModel::FileListModel() : path_keys_(std::make_shared<PathKeySet>()) {}

// Copy on write: append and remove_paths come through here before touching the keys. A copy also
// gives the list a new set object, and append later recognises by that pointer that an add was
// planned against older keys.
PathKeySet& FileListModel::keys_for_change() {
    // A snapshot still held elsewhere keeps the keys it was given.
    if (path_keys_.use_count() > 1) path_keys_ = std::make_shared<PathKeySet>(*path_keys_);
    return *path_keys_;
}

PendingAdd FileListModel::plan_add(const std::vector<std::filesystem::path>& paths) const {
    std::vector<OfferedFile> offered;
    offered.reserve(paths.size());
    // The empty second field marks a file added by itself, which decides its folder text and how
    // an unread format is counted.
    for (const auto& path : paths) offered.push_back({path, {}});
    return plan_add(offered);
}

PendingAdd FileListModel::plan_add(const std::vector<OfferedFile>& offered) const {
    // Qualified because the member functions of the same name hide the free one.
    return tarnwick::plan_add(offered, *path_keys_);
}

AddResult FileListModel::finish_add(const PendingAdd& pending,
                                    const std::vector<CheckedFile>& checked) {
    // prepare_add takes its outcomes by value, so the caller's `checked` is copied and stays
    // usable.
    return append(prepare_add(pending, checked));
}

AddResult FileListModel::append(PreparedAdd prepared) {
    AddResult result = std::move(prepared.result);
    // Planned against the keys the list still holds: no new file can be
    // listed already, and the keys move over as they are. Otherwise each is
    // checked (and a file listed meanwhile counts as a duplicate).
    const bool unchanged = prepared.based_on && prepared.based_on == path_keys_;
    prepared.based_on.reset();  // so that the keys change without a copy
    // Must come after the comparison above: it may put a fresh copy into path_keys_, and the
    // pointers would then no longer match.
    PathKeySet& keys = keys_for_change();
    int number = static_cast<int>(rows_.size());
    rows_.reserve(rows_.size() + prepared.files.size());
    if (unchanged) {
        // Moves the keys over without copying their texts. prepare_add put in one for each file,
        // so rows and keys stay in step.
        keys.merge(prepared.keys);
        for (auto& file : prepared.files) {
            // With 5 rows listed the first new file becomes number 6. This stays free of repeats
            // because removals close the gaps.
            file->entry.number = ++number;
            rows_.push_back(std::move(file));
        }
    } else {
        for (auto& file : prepared.files) {
            // One insert both tests and records the key, so two equal files in this batch are
            // caught too.
            if (!keys.insert(path_key(file->entry.path)).second) {
                // prepare_add had already counted this file as added, so it moves from one count
                // to the other.
                --result.added;
                ++result.duplicates;
                result.rejected.push_back({file->entry.path, RejectReason::Duplicate, {}});
                continue;
            }
            file->entry.number = ++number;
            rows_.push_back(std::move(file));
        }
    }
    // New rows stand at the end in the order added, which the default sort leaves alone; any other
    // has to be applied again to bring them to their places.
    if (sort_ != ListSort{}) sort_by(sort_);
    return result;
}

// Runs the whole add in the calling thread and returns only when every candidate has been read, so
// it blocks for as long as that takes.
AddResult FileListModel::add_files(const std::vector<std::filesystem::path>& paths) {
    const PendingAdd pending = plan_add(paths);
    std::vector<CheckedFile> checked;
    checked.reserve(pending.candidates.size());
    for (const auto& path : pending.candidates) checked.push_back(check_file(path));
    return finish_add(pending, checked);
}

std::vector<std::filesystem::path> FileListModel::scan_folder(
    const std::filesystem::path& folder, bool include_subfolders,
    const std::optional<std::filesystem::path>& output_folder) {
    try {
        // A folder that cannot be walked gives an empty list, which the caller cannot tell from a
        // folder without images.
        return scan_image_files(folder, output_folder, include_subfolders);
    } catch (const InvalidValueError&) {
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    return {};
}

AddResult FileListModel::add_folder(const std::filesystem::path& folder, bool include_subfolders,
                                    const std::optional<std::filesystem::path>& output_folder) {
    std::vector<OfferedFile> offered;
    try {
        // The scan finishes before anything is offered, so one that throws leaves `offered` empty
        // and the add ends with nothing added.
        FolderScan scan = tarnwick::scan_folder(folder, output_folder, include_subfolders);
        for (auto& path : scan.images) offered.push_back({std::move(path), folder});
        for (auto& path : scan.unread) offered.push_back({std::move(path), folder});
    } catch (const InvalidValueError&) {
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    const PendingAdd pending = plan_add(offered);
    std::vector<CheckedFile> checked;
    checked.reserve(pending.candidates.size());
    for (const auto& path : pending.candidates) checked.push_back(check_file(path));
    return finish_add(pending, checked);
}

int FileListModel::remove_paths(const std::vector<std::filesystem::path>& paths) {
    PathKeySet doomed;
    // Resolved and keyed as plan_add does it, or the same file written differently would not
    // match. Being a set, it also makes a path given twice count once.
    for (const auto& path : paths) doomed.insert(path_key(resolve_path(path)));
    // Returns before keys_for_change, which might copy the whole set for nothing.
    if (doomed.empty()) return 0;
    PathKeySet& keys = keys_for_change();
    const auto before = rows_.size();
    std::erase_if(rows_, [&](const std::unique_ptr<ListedFile>& file) {
        std::string key = path_key(file->entry.path);
        if (!doomed.contains(key)) return false;
        // The key must go with its row, or the removed file would be refused as a duplicate when
        // added again.
        keys.erase(key);
        return true;
    });
    if (rows_.size() != before) renumber();
    // Counts the rows that went, not the paths asked for; paths that are not listed are passed
    // over.
    return static_cast<int>(before - rows_.size());
}

void FileListModel::renumber() {
    // The numbers keep the order added and close up the gaps.
    std::vector<FileEntry*> by_number;
    by_number.reserve(rows_.size());
    for (auto& file : rows_) by_number.push_back(&file->entry);
    // Sorts pointers and not the rows, so what is shown stays in place. If number 2 was removed
    // from 1 to 4, the remaining 1, 3 and 4 become 1, 2 and 3.
    std::sort(by_number.begin(), by_number.end(),
              [](const FileEntry* a, const FileEntry* b) { return a->number < b->number; });
    for (std::size_t rank = 0; rank < by_number.size(); ++rank)
        by_number[rank]->number = static_cast<int>(rank) + 1;
}

std::vector<std::size_t> FileListModel::sort_by(ListSort sort) {
    // Remembered so that append can put later files into the same order.
    sort_ = sort;
    std::vector<std::size_t> order = order_of(
        rows_.size(), [this](std::size_t i) -> const ListedFile& { return *rows_[i]; }, sort);
    std::vector<std::unique_ptr<ListedFile>> sorted;
    sorted.reserve(rows_.size());
    // `order` names each old place exactly once, so every row is moved once and none is left
    // behind in the old vector.
    for (const std::size_t old_place : order) sorted.push_back(std::move(rows_[old_place]));
    rows_ = std::move(sorted);
    // Lets the caller carry anything it keeps by row number over to the new places.
    return order;
}

// Empties only what a conversion filled in. The status is not touched, and the rows keep their
// places even when sorted by a result column.
void FileListModel::clear_results() {
    for (auto& file : rows_) {
        FileEntry& entry = file->entry;
        entry.output_size.reset();
        entry.reduction_rate.reset();
        entry.note = {};
        entry.error_message.clear();
    }
}

void FileListModel::clear_all() {
    rows_.clear();
    // A new set instead of clearing the old one, which a snapshot may still share. An add planned
    // before this no longer matches by pointer, so append checks its files one by one.
    path_keys_ = std::make_shared<PathKeySet>();
}

int FileListModel::get_count() const { return static_cast<int>(rows_.size()); }

// In the order shown, which after a sort is not the order added.
std::vector<std::filesystem::path> FileListModel::get_paths() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(rows_.size());
    for (const auto& file : rows_) paths.push_back(file->entry.path);
    return paths;
}

// Returns copies, so changing them does not change the list.
std::vector<FileEntry> FileListModel::get_entries() const {
    std::vector<FileEntry> entries;
    entries.reserve(rows_.size());
    for (const auto& file : rows_) entries.push_back(file->entry);
    return entries;
}

bool FileListModel::has_files() const { return !rows_.empty(); }

}  // namespace tarnwick
