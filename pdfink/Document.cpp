/*
 * Loads a whole PDF into memory and resolves its objects on demand. OpenData first follows the
 * cross-reference chain from the last startxref. When that fails or gives no Root, ScanObjects
 * builds the table of object offsets by searching the buffer for "N G obj" headers and trailers.
 * ResolveNumber parses objects lazily and caches them by number, including failures, and a failed
 * parse may trigger one rescan per document. Pages walks the page tree once. DecodeStream inflates
 * Flate streams under a byte budget shared by the document. Constants bound xref sections,
 * subsection sizes, page depth and count, inheritance steps and resolve nesting against malformed
 * files.
 */
#include "pdfink/Document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Files.h"
#include "pdfink/Inflate.h"
#include "pdfink/Parser.h"

namespace pdfink {

namespace {

// startxref counts only within the last 2048 bytes, or anywhere in a file no larger than that.
// Otherwise the object scan is used.
constexpr size_t kStartxrefWindow = 2048;
constexpr int kMaxXrefSections = 32;
// Subsection headers beyond these bounds reject the table, so a malformed header cannot ask for
// billions of entries.
constexpr double kMaxFirstObject = 1000000000.0;
constexpr double kMaxSubsectionCount = 10000000.0;
// An entry is 10 offset digits, a space, 5 generation digits, a space and the type letter, which
// makes 18 characters. The whitespace after it is skipped separately.
constexpr size_t kXrefEntrySize = 18;
constexpr int kMaxInheritSteps = 64;
constexpr int kMaxPageDepth = 64;
constexpr size_t kMaxPages = 100000;
// Resolving an object can resolve others (a reference to a reference, a stream's indirect
// Length); this bounds that recursion on hostile chains.
constexpr int kMaxResolveNesting = 32;

// Per-thread: a rescan triggered while a rescan runs on the same thread does not start another.
thread_local bool tRescanning = false;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

size_t Find(std::string_view buf, std::string_view word, size_t from) {
    if (from > buf.size()) return std::string_view::npos;
    return buf.find(word, from);
}

// Reads a non-negative decimal at `pos`; saturates instead of overflowing.
uint64_t ReadDecimal(std::string_view buf, size_t pos, size_t end) {
    uint64_t value = 0;
    for (; pos < end && IsDigit(static_cast<unsigned char>(buf[pos])); ++pos) {
        // Saturates: once another digit could overflow, the result is UINT64_MAX, which every
        // later offset check rejects as beyond the buffer.
        if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        value = value * 10 + static_cast<unsigned>(buf[pos] - '0');
    }
    return value;
}

}  // namespace

// Reads the whole file into memory, then parses it with OpenData.
bool Document::Open(const std::string& path, std::string& error) {
    // Never waits on a FIFO or a device given as the input.
    std::string why;
    int fd = OpenRegularFile(path, O_RDONLY, why);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        // Of the opening failures, only "not a regular file" is named in the message.
        error = "cannot open " + path + (why == "not a regular file" ? ": " + why : "");
        return false;
    }
    if (st.st_size < 1) {
        ::close(fd);
        error = "empty file";
        return false;
    }
    std::string data;
    try {
        // An impossible size makes resize throw, and that is reported as a read failure.
        data.resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        ::close(fd);
        error = "cannot read " + path;
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        // A read interrupted by a signal is retried. A zero read before the end means the file
        // shrank, and that is an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != data.size()) {
        error = "cannot read " + path;
        return false;
    }
    return OpenData(std::move(data), error);
}

// Resets every piece of state, so the same Document can be opened again with other data.
bool Document::OpenData(std::string data, std::string& error) {
    buffer_ = std::move(data);
    offsets_.clear();
    cache_.clear();
    trailer_.reset();
    pages_.clear();
    pagesBuilt_ = false;
    usedTable_ = false;
    rescanned_ = false;
    endstreamIndexed_ = false;
    endstreams_.clear();

    const std::string_view buf(buffer_);
    // At least 16 bytes and the "%PDF-" header. Anything else is rejected before any parsing.
    if (buf.size() < 16 || buf.substr(0, 5) != "%PDF-") {
        error = "not a PDF";
        return false;
    }

    // rfind finds the last startxref, which belongs to the latest update of the file.
    size_t at = buf.rfind("startxref");
    bool tableOk = false;
    if (at != std::string_view::npos && (buf.size() <= kStartxrefWindow || at >= buf.size() - kStartxrefWindow)) {
        size_t pos = at + 9;
        SkipWhiteAndComments(buf, pos);
        uint64_t offset = ReadDecimal(buf, pos, buf.size());
        // Offset 0 is rejected because the header sits there. The chain must also give a trailer
        // with a Root.
        if (offset != 0 && offset < buf.size() && ReadXrefChain(offset) && trailer_ &&
            trailer_->Entry("Root")) {
            tableOk = true;
        }
    }
    if (!tableOk) {
        // A failed chain may have filled part of the offsets, the cache and the trailer, so all
        // three are cleared before the scan.
        offsets_.clear();
        cache_.clear();
        trailer_.reset();
        if (!ScanObjects()) {
            error = "no cross-reference table and no objects found";
            return false;
        }
    }
    usedTable_ = tableOk;

    // Get resolves the Root reference, and a Root that resolves to no dictionary fails the open.
    if (!Get(trailer_, "Root")->IsDict()) {
        error = "no catalog";
        return false;
    }
    return true;
}

// Follows Prev from the newest section to older ones. emplace does not replace an existing key, so
// an object number listed by a newer section keeps that section's offset. Only the first trailer,
// the newest one, is kept.
bool Document::ReadXrefChain(uint64_t start) {
    const std::string_view buf(buffer_);
    uint64_t next = start;
    bool found = false;
    for (int section = 0; section < kMaxXrefSections && next < buf.size(); ++section) {
        size_t pos = static_cast<size_t>(next);
        SkipWhiteAndComments(buf, pos);
        // Every section must start with "xref". Anything else, including a cross-reference stream,
        // fails the whole chain, even after earlier good sections, and the open falls back to the
        // scan.
        if (!WordAt(buf, pos, "xref")) return false;
        pos += 4;
        while (true) {
            SkipWhiteAndComments(buf, pos);
            if (WordAt(buf, pos, "trailer")) {
                pos += 7;
                break;
            }
            ObjPtr first = ParseObject(buf, pos, 0);
            ObjPtr count = ParseObject(buf, pos, 0);
            // The !(x >= 0) form also rejects NaN.
            if (!first || !count || !first->IsNumber() || !count->IsNumber() || !(first->number >= 0) ||
                first->number > kMaxFirstObject || !(count->number >= 0) || count->number > kMaxSubsectionCount) {
                return false;
            }
            const int64_t firstNumber = static_cast<int64_t>(first->number);
            const int64_t entries = static_cast<int64_t>(count->number);
            SkipWhiteAndComments(buf, pos);
            for (int64_t i = 0; i < entries; ++i) {
                // A truncated entry fails the chain rather than reading past the buffer.
                if (buf.size() - pos < kXrefEntrySize) return false;
                uint64_t offset = ReadDecimal(buf, pos, pos + 10);
                // Entries come in ascending order: the hint makes each insertion constant time.
                if (buf[pos + 17] == 'n') offsets_.emplace_hint(offsets_.end(), static_cast<int32_t>(firstNumber + i), offset);
                pos += kXrefEntrySize;
                while (pos < buf.size() && IsWhite(static_cast<unsigned char>(buf[pos]))) ++pos;
            }
        }
        ObjPtr trailer = ParseObject(buf, pos, 0);
        if (!trailer || trailer->kind != ObjKind::Dictionary) return false;
        if (!found) trailer_ = trailer;
        found = true;
        ObjPtr prev = trailer->Entry("Prev");
        // Prev must be positive and inside the buffer, otherwise the chain ends. A Prev loop ends
        // after kMaxXrefSections sections.
        if (prev && prev->IsNumber() && prev->number > 0 && prev->number < static_cast<double>(buf.size())) {
            next = static_cast<uint64_t>(prev->number);
        } else {
            break;
        }
    }
    return found;
}

// Walks backwards from each "obj" across whitespace, the generation digits, whitespace and the
// object number (1 to 9 digits, so the number fits int32). For "12 0 obj" that records 12 at the
// offset of the "1". "endobj" fails at once, since the character before it is neither white nor a
// digit. A later header for the same number overwrites an earlier one, so the last definition in
// the file wins.
bool Document::ScanObjects() {
    const std::string_view buf(buffer_);
    auto white = [&](size_t i) { return IsWhite(static_cast<unsigned char>(buf[i])); };
    auto digit = [&](size_t i) { return IsDigit(static_cast<unsigned char>(buf[i])); };
    for (size_t hit = Find(buf, "obj", 0); hit != std::string_view::npos; hit = Find(buf, "obj", hit + 3)) {
        size_t p = hit;
        while (p > 0 && white(p - 1)) --p;
        const size_t genEnd = p;
        while (p > 0 && digit(p - 1)) --p;
        if (p == genEnd) continue;
        const size_t gapEnd = p;
        while (p > 0 && white(p - 1)) --p;
        if (p == gapEnd) continue;
        const size_t numEnd = p;
        while (p > 0 && digit(p - 1)) --p;
        const size_t numStart = p;
        if (numStart == numEnd || numEnd - numStart > 9) continue;
        if (numStart > 0 && !IsDelimiter(static_cast<unsigned char>(buf[numStart - 1]))) continue;
        // The keyword must end at a delimiter or at the end of the buffer, so a longer word
        // starting with "obj" is not taken.
        if (hit + 3 < buf.size() && !IsDelimiter(static_cast<unsigned char>(buf[hit + 3]))) continue;
        const auto number = static_cast<int32_t>(ReadDecimal(buf, numStart, numEnd));
        offsets_[number] = numStart;
    }

    // Every trailer dictionary with a Root replaces the one before, so the last one in the file is
    // used.
    for (size_t hit = Find(buf, "trailer", 0); hit != std::string_view::npos; hit = Find(buf, "trailer", hit + 7)) {
        size_t pos = hit + 7;
        ObjPtr dict = ParseObject(buf, pos, 0);
        if (dict && dict->kind == ObjKind::Dictionary && dict->Entry("Root")) trailer_ = dict;
    }

    if (!trailer_) {
        std::vector<int32_t> numbers;
        numbers.reserve(offsets_.size());
        // ResolveNumber can rescan and rebuild offsets_, so the loop runs over a copy of the
        // numbers.
        for (const auto& [number, offset] : offsets_) numbers.push_back(number);
        for (int32_t number : numbers) {
            ObjPtr obj = ResolveNumber(number);
            if (obj->IsDict() && Get(obj, "Type")->IsName("Catalog")) {
                // With no trailer found, one is made with Root set to the first object, in number
                // order, typed Catalog.
                trailer_ = Obj::Make(ObjKind::Dictionary);
                trailer_->entries["Root"] = obj;
                break;
            }
        }
    }
    return trailer_ && !offsets_.empty();
}

size_t Document::FindEndstream(size_t from) {
    // Every stream with an unusable Length searches for the next "endstream"; one index of
    // all of them keeps a file of many such streams linear instead of quadratic.
    if (!endstreamIndexed_) {
        endstreamIndexed_ = true;
        const std::string_view buf(buffer_);
        // Each search starts one byte after the previous hit, so the index is sorted and
        // lower_bound can search it.
        for (size_t hit = Find(buf, "endstream", 0); hit != std::string_view::npos; hit = Find(buf, "endstream", hit + 1)) {
            endstreams_.push_back(hit);
        }
    }
    auto it = std::lower_bound(endstreams_.begin(), endstreams_.end(), from);
    // With no "endstream" at or after from, the stream runs to the end of the buffer.
    return it == endstreams_.end() ? buffer_.size() : *it;
}

ObjPtr Document::ParseIndirectAt(int32_t number, uint64_t offset) {
    const std::string_view buf(buffer_);
    if (offset >= buf.size()) return nullptr;
    size_t pos = static_cast<size_t>(offset);
    ObjPtr num = ParseObject(buf, pos, 0);
    // The header must name the requested number, which catches offsets that point at the wrong
    // object. Any generation is accepted.
    if (!num || !num->IsNumber() || num->number != static_cast<double>(number)) return nullptr;
    ObjPtr gen = ParseObject(buf, pos, 0);
    if (!gen || !gen->IsNumber()) return nullptr;
    ObjPtr word = ParseObject(buf, pos, 0);
    if (!word || !word->IsKeyword("obj")) return nullptr;
    ObjPtr body = ParseObjectOrReference(buf, pos, 0);
    if (!body) return nullptr;
    // An empty body, "N G obj endobj", becomes a null object.
    if (body->IsKeyword("endobj")) return Obj::MakeNull();
    if (body->kind != ObjKind::Dictionary) return body;

    size_t p = pos;
    SkipWhiteAndComments(buf, p);
    if (!WordAt(buf, p, "stream")) return body;
    p += 6;
    // After the keyword, a CR, an LF or a CRLF is skipped, and nothing more.
    if (p < buf.size() && buf[p] == '\r') ++p;
    if (p < buf.size() && buf[p] == '\n') ++p;
    // The dictionary becomes the stream object in place, so its entries stay as they are.
    body->kind = ObjKind::Stream;
    body->dataOffset = static_cast<int64_t>(p);

    // Length may be an indirect reference. Resolving it counts toward the nesting limit.
    ObjPtr length = Resolve(body->Entry("Length"));
    if (length->IsNumber() && length->number >= 0 &&
        length->number <= static_cast<double>(buf.size() - p)) {
        const auto len = static_cast<size_t>(length->number);
        size_t end = p + len;
        SkipWhiteAndComments(buf, end);
        // The Length is used only when "endstream" follows it after whitespace. A zero Length
        // falls through to the search.
        if (WordAt(buf, end, "endstream") && len != 0) {
            body->dataLength = static_cast<int64_t>(len);
            return body;
        }
    }
    size_t end = FindEndstream(p);
    while (end > p && IsWhite(static_cast<unsigned char>(buf[end - 1]))) --end;
    body->dataLength = static_cast<int64_t>(end - p);
    return body;
}

ObjPtr Document::Resolve(const ObjPtr& obj) {
    if (!obj) return Obj::MakeNull();
    if (obj->kind != ObjKind::Reference) return obj;
    return ResolveNumber(obj->refNumber);
}

// Checks the cache first, so each number is parsed at most once, and a failure is cached as Null
// as well.
ObjPtr Document::ResolveNumber(int32_t number) {
    auto cached = cache_.find(number);
    if (cached != cache_.end()) return cached->second;
    // Past the nesting limit the result is Null and is not cached, so a shallower call can still
    // resolve the object later.
    if (resolveNesting_ >= kMaxResolveNesting) return Obj::MakeNull();

    ++resolveNesting_;
    // The placeholder makes a reference cycle resolve to Null instead of recursing.
    cache_[number] = Obj::MakeNull();
    ObjPtr parsed;
    auto at = offsets_.find(number);
    if (at != offsets_.end()) {
        parsed = ParseIndirectAt(number, at->second);
        // The scan depends only on the buffer, so one rescan per document finds all that
        // any rescan could; later misses skip it instead of scanning the file again.
        if (!parsed && !buffer_.empty() && !tRescanning && !rescanned_) {
            rescanned_ = true;
            ObjPtr previousTrailer = trailer_;
            // Table offsets are replaced by scanned ones, but the cache is kept, so objects
            // already resolved stay the same.
            offsets_.clear();
            bool scanned = false;
            {
                // Cleared however the scan ends (an allocation failure throws), so that later
                // documents on this thread can still rescan.
                struct Guard {
                    Guard() { tRescanning = true; }
                    ~Guard() { tRescanning = false; }
                } guard;
                scanned = ScanObjects();
            }
            if (scanned) {
                // ScanObjects may replace trailer_, so the earlier trailer is restored when it had
                // a Root.
                if (previousTrailer && previousTrailer->Entry("Root")) trailer_ = previousTrailer;
                auto again = offsets_.find(number);
                if (again != offsets_.end()) parsed = ParseIndirectAt(number, again->second);
            }
        }
        // An indirect object whose body is itself a reference is followed. The placeholder stops
        // cycles.
        if (parsed && parsed->kind == ObjKind::Reference) parsed = ResolveNumber(parsed->refNumber);
    }
    --resolveNesting_;
    ObjPtr result = parsed ? parsed : Obj::MakeNull();
    cache_[number] = result;
    return result;
}

ObjPtr Document::Get(const ObjPtr& dict, std::string_view key) {
    if (!dict || !dict->IsDict()) return Obj::MakeNull();
    return Resolve(dict->Entry(key));
}

// Walks up Parent links, at most 65 dictionaries, and returns the first value found, resolved.
ObjPtr Document::GetInherited(const ObjPtr& node, std::string_view key) {
    ObjPtr current = node;
    for (int step = 0; current && current->IsDict(); ++step) {
        if (ObjPtr value = current->Entry(key)) return Resolve(value);
        if (step >= kMaxInheritSteps) break;
        current = Get(current, "Parent");
    }
    return Obj::MakeNull();
}

double Document::NumberOr(const ObjPtr& obj, double fallback) {
    ObjPtr value = Resolve(obj);
    return value->IsNumber() ? value->number : fallback;
}

// The tree is walked on the first call only, and later calls return the same list, even when it is
// empty.
const std::vector<ObjPtr>& Document::Pages() {
    if (!pagesBuilt_) {
        pagesBuilt_ = true;
        std::unordered_set<const Obj*> visited;
        Walk(Get(Get(trailer_, "Root"), "Pages"), 0, visited);
    }
    return pages_;
}

void Document::Walk(const ObjPtr& node, int depth, std::unordered_set<const Obj*>& visited) {
    // The limits are checked before visiting, and the visited set skips a node reached twice,
    // through a cycle or shared kids.
    if (!node->IsDict() || depth > kMaxPageDepth || pages_.size() > kMaxPages) return;
    if (!visited.insert(node.get()).second) return;
    ObjPtr kids = Get(node, "Kids");
    // A node with a Kids array is treated as an inner node whatever its Type. A node without one
    // is a page unless it is typed Pages.
    if (kids->kind == ObjKind::Array) {
        for (const ObjPtr& kid : kids->items) Walk(Resolve(kid), depth + 1, visited);
    } else if (!Get(node, "Type")->IsName("Pages")) {
        pages_.push_back(node);
    }
}

bool Document::DecodeStream(const ObjPtr& stream, std::string& out) {
    out.clear();
    // The data range must lie inside the buffer. The length is compared to the space left after
    // the offset, so no sum can overflow.
    if (!stream || stream->kind != ObjKind::Stream || stream->dataOffset < 0 || stream->dataLength < 0 ||
        static_cast<uint64_t>(stream->dataOffset) > buffer_.size() ||
        static_cast<uint64_t>(stream->dataLength) > buffer_.size() - static_cast<uint64_t>(stream->dataOffset)) {
        return false;
    }
    // Once the budget is spent, every later decode on this document fails.
    if (workBudgetSpent_) return false;
    std::vector<std::string> filters;
    ObjPtr filter = Get(stream, "Filter");
    // Filter is a single name or an array of them. Array items that do not resolve to names are
    // ignored.
    if (filter->kind == ObjKind::Name) {
        filters.push_back(filter->text);
    } else if (filter->kind == ObjKind::Array) {
        for (const ObjPtr& item : filter->items) {
            ObjPtr name = Resolve(item);
            if (name->kind == ObjKind::Name) filters.push_back(name->text);
        }
    }
    const std::string_view raw(buffer_.data() + stream->dataOffset, static_cast<size_t>(stream->dataLength));
    // Every decoded byte counts, also a plain stream's: copying one large stream for each of
    // its uses costs as much as inflating it.
    auto spend = [&](size_t bytes) {
        decodedBytes_ += bytes;
        if (decodedBytes_ <= kMaxDecodedBytes) return true;
        workBudgetSpent_ = true;
        out.clear();
        return false;
    };
    if (filters.empty()) {
        out.assign(raw);
        return spend(out.size());
    }

    ObjPtr parms = Get(stream, "DecodeParms");
    std::string decoded;
    bool first = true;
    for (const std::string& name : filters) {
        // Only Flate is decoded, as "FlateDecode" or "Fl". Any other filter, or a predictor above
        // 1, fails the whole decode.
        if (name != "FlateDecode" && name != "Fl") return false;
        if (parms->IsDict()) {
            ObjPtr predictor = Get(parms, "Predictor");
            if (predictor->IsNumber() && predictor->number > 1) return false;
        }
        // A damaged stream keeps what was decoded before the damage. The first filter reads
        // straight from the file buffer.
        const std::string_view input = first ? raw : std::string_view(out);
        Inflate(reinterpret_cast<const uint8_t*>(input.data()), input.size(), decoded);
        // The swap leaves the latest stage in out, which the next filter reads from.
        out.swap(decoded);
        first = false;
        // Each stage's output counts against the budget, so a chain of filters pays for every
        // stage.
        if (!spend(out.size())) return false;
    }
    return true;
}

}  // namespace pdfink
