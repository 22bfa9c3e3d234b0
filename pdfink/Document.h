#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "pdfink/Obj.h"

namespace pdfink {

// One PDF file being measured: the whole file in memory, the object offsets from the classic
// cross-reference chain (or from a scan of the body), a cache of resolved objects and the
// page list. Used by one thread; every failure after Open is soft (Null, false).
class Document {
public:
    // Reads and indexes the file. On false, `error` is one of: "cannot open " + path (with
    // ": not a regular file" for a FIFO, a device or a folder, which are never waited on),
    // "empty file", "cannot read " + path, "not a PDF",
    // "no cross-reference table and no objects found", "no catalog".
    bool Open(const std::string& path, std::string& error);
    // Open on bytes already in memory (the checks after reading the file).
    bool OpenData(std::string data, std::string& error);

    // The page dictionaries in document order; built on the first call.
    const std::vector<ObjPtr>& Pages();

    // Never empty: an absent input is a fresh Null, a Reference its object (Null when it
    // cannot be found), anything else itself.
    ObjPtr Resolve(const ObjPtr& obj);
    ObjPtr Get(const ObjPtr& dict, std::string_view key);
    // `key` of the node or of its nearest ancestor (through Parent, at most 64 steps).
    ObjPtr GetInherited(const ObjPtr& node, std::string_view key);
    double NumberOr(const ObjPtr& obj, double fallback);

    // The stream's data with its FlateDecode filters applied. False when the object is not
    // a stream, its data lies outside the file, a filter is unsupported or a predictor asked,
    // or the document's work budget is spent.
    bool DecodeStream(const ObjPtr& stream, std::string& out);

    // The work one document may cost, all its pages and forms together: bytes decoded and
    // content tokens walked. Printed pages stay far below (under 0.1 MB and 15,000 tokens a
    // page, so 64 examined pages use about 1 % of it); a hostile file (a large form drawn
    // again and again on page after page) meets it within seconds instead of minutes.
    static constexpr uint64_t kMaxDecodedBytes = uint64_t(512) << 20;
    static constexpr int64_t kMaxContentTokens = 25000000;
    // Counts one content token; false (and the budget spent) past kMaxContentTokens.
    bool SpendToken() {
        if (++contentTokens_ <= kMaxContentTokens) return true;
        workBudgetSpent_ = true;
        return false;
    }
    bool WorkBudgetSpent() const { return workBudgetSpent_; }
    uint64_t DecodedBytes() const { return decodedBytes_; }
    int64_t ContentTokens() const { return contentTokens_; }

    const ObjPtr& Trailer() const { return trailer_; }
    const std::string& Buffer() const { return buffer_; }
    // Whether the cross-reference table was used (false: the object scan found the objects).
    bool UsedTable() const { return usedTable_; }
    // Whether an object at a wrong offset made the reader rescan the file.
    bool Rescanned() const { return rescanned_; }

private:
    bool ReadXrefChain(uint64_t start);
    bool ScanObjects();
    ObjPtr ResolveNumber(int32_t number);
    ObjPtr ParseIndirectAt(int32_t number, uint64_t offset);
    size_t FindEndstream(size_t from);
    void Walk(const ObjPtr& node, int depth, std::unordered_set<const Obj*>& visited);

    std::string buffer_;
    std::map<int32_t, uint64_t> offsets_;
    std::map<int32_t, ObjPtr> cache_;
    ObjPtr trailer_;
    std::vector<ObjPtr> pages_;
    bool pagesBuilt_ = false;

    bool usedTable_ = false;
    bool rescanned_ = false;
    int resolveNesting_ = 0;
    bool endstreamIndexed_ = false;
    std::vector<size_t> endstreams_;

    uint64_t decodedBytes_ = 0;
    int64_t contentTokens_ = 0;
    bool workBudgetSpent_ = false;
};

}  // namespace pdfink
