// Encoding one event as an EVTX record: the template for its shape (defined
// in place the first time a chunk meets that shape) and its substitution
// values.
//
// Every System value is a substitution, so one template serves every event
// of a shape whatever its values.  The shape is what changes the XML
// skeleton: which optional attributes are present (provider GUID, event
// source name, qualifiers, activity ids, user SID), the legacy System layout,
// the names of the Data items and the RenderingInfo block.  Its template GUID
// is a hash of the shape, so a chunk reopened for appending is recognised by
// the GUIDs in its template table.
#include "evtx/crc32.h"
#include "writer/writer_detail.h"

namespace evtx::writer_detail {
namespace {

// Substitution slots of the System element.
enum Slot : std::uint16_t {
    // The order is a contract with EmitValues, which writes its values by position and not by slot
    // number. A slot added here needs its value at the same place there. kSystemSlots comes out as
    // 19, the first slot free for Data items.
    kProviderName = 0, kProviderGuid, kSourceName, kEventId, kQualifiers, kVersion, kLevel, kTask,
    kOpcode, kKeywords, kTimeCreated, kRecordId, kActivityId, kRelatedActivityId, kProcessId,
    kThreadId, kChannel, kComputer, kUserId, kSystemSlots
};

enum VT : std::uint8_t {
    kNull = 0x00, kString = 0x01, kByte = 0x04, kUInt16 = 0x06, kUInt32 = 0x08, kUInt64 = 0x0a,
    kGuid = 0x0f, kFileTime = 0x11, kSid = 0x13, kHexInt64 = 0x15,
};

// Bits of one UTF-16 unit in the shape key, so each flag needs its own power of two.
enum ShapeFlag : char16_t {
    kHasGuid = 1, kHasSource = 2, kHasQualifiers = 4, kHasActivity = 8, kHasRelated = 16,
    kHasUser = 32, kLegacy = 64, kHasRendering = 128,
};

constexpr std::u16string_view kEventNs = u"http://schemas.microsoft.com/win/2004/08/events/event";

// Two events may share a template only if their keys are equal, so whatever EmitTemplate branches
// on has to be reflected here. A condition added there but not here would make events of different
// layout resolve to the same definition.
std::u16string ShapeKey(const EventToWrite& e) {
    char16_t flags = 0;
    if (e.providerGuid) flags |= kHasGuid;
    if (e.eventSourceName) flags |= kHasSource;
    if (e.qualifiers) flags |= kHasQualifiers;
    if (e.legacySystemLayout) flags |= kLegacy;
    // The legacy layout has no Correlation element, so activity ids do not change its skeleton and
    // must not split the shape.
    if (!e.legacySystemLayout && e.activityId) flags |= kHasActivity;
    if (!e.legacySystemLayout && e.relatedActivityId) flags |= kHasRelated;
    if (e.userSid) flags |= kHasUser;
    if (e.rendering.present) flags |= kHasRendering;
    std::u16string key;
    key.reserve(8 + e.data.size() * 12);
    key += u"tw1";  // bump when the template layout changes
    key += flags;
    // Each keyword gets its own element in the template, so the number matters but the text does
    // not. A rendering block without keywords still differs from no block through kHasRendering.
    key += char16_t(e.rendering.present ? e.rendering.keywords.size() : 0);
    key += char16_t(e.data.size());
    for (const auto& d : e.data) {
        // The length prefix keeps name lists apart that join to the same text: "ab","c" and
        // "a","bc" give different keys.
        key += char16_t(d.name.size());
        key += d.name;
    }
    return key;
}

std::string TemplateGuid(const std::u16string& key) {
    // Two FNV-1a 64 hashes with different bases make the 16 bytes.
    std::uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (char16_t c : key) {
        for (int i = 0; i < 2; ++i) {
            // Takes the low byte first, then the high one, so the GUID does not depend on the byte
            // order of the machine.
            std::uint8_t byte = std::uint8_t(c >> (8 * i));
            a = (a ^ byte) * 0x100000001b3ull;
            b = (b ^ byte) * 0x100000001b3ull;
        }
    }
    std::string g(16, '\0');
    for (int i = 0; i < 8; ++i) {
        g[i] = char(a >> (8 * i));
        g[8 + i] = char(b >> (8 * i));
    }
    return g;
}

}  // namespace

// Writes one record into the chunk's scratch buffer as it will sit at
// offset `base` of the chunk, tracking names and templates it defines so
// the chunk can adopt them if the record fits.
class RecordEncoder {
public:
    // The encoder borrows the chunk's single scratch buffer and clears it, so two encoders on one
    // chunk would overwrite each other.
    RecordEncoder(ChunkImage& c, std::uint32_t base) : c_(c), out_(c.scratch_), base_(base) { out_.clear(); }

    // Builds the record front to back: header, template reference or definition, values, padding,
    // trailing size. Ok says nothing about room in the chunk, which Append checks afterwards.
    // Until Commit runs, only the scratch buffer of the chunk has been changed.
    ChunkImage::Result Encode(const EventToWrite& e, std::uint64_t recordId) {
        std::vector<std::uint8_t> sid;
        if (e.userSid) {
            sid = ParseSidText(*e.userSid);
            // The SID is parsed before anything is written, because an empty result is the
            // parser's only sign of failure.
            if (sid.empty()) return ChunkImage::Result::Invalid;
        }
        out_.U32(0x00002a2a);
        out_.U32(0);  // size, patched below
        out_.U64(recordId);
        // A written time of zero counts as unset and falls back to the event's own time.
        out_.U64(e.writtenTime ? e.writtenTime : e.timeCreated);
        // The length is given explicitly because the literal contains a zero byte.
        out_.Raw("\x0f\x01\x01\x00", 4);

        const std::u16string key = ShapeKey(e);
        const std::string guid = TemplateGuid(key);
        // The id is the first four GUID bytes read as little-endian, so it always agrees with the
        // GUID stored in the definition. It also picks the hash bucket.
        std::uint32_t templateId = GetU32(reinterpret_cast<const std::uint8_t*>(guid.data()));
        out_.U8(0x0c);
        out_.U8(0x01);
        out_.U32(templateId);
        auto known = c_.templates_.find(guid);
        // A known template costs just its offset; the values follow at once with no definition in
        // between.
        if (known != c_.templates_.end()) {
            out_.U32(known->second);
        } else {
            LoadTables();
            // The definition starts right behind the four-byte offset field about to be written.
            // For a record at 0x200, 34 bytes precede that field, so it sits at 0x222 and the
            // definition at 0x226.
            std::uint32_t defOffset = Here() + 4;
            out_.U32(defOffset);
            int bucket = int(templateId % kTemplateBuckets);
            // The former bucket head becomes this definition's link to the next one, and the
            // definition becomes the new head below. Reading the head after replacing it would
            // make the entry point to itself.
            out_.U32(tplTab_[bucket]);
            out_.Raw(guid.data(), 16);
            std::size_t sizeAt = out_.size();
            out_.U32(0);
            EmitTemplate(e);
            // The size leaves out the link, the GUID and the size field itself.
            out_.PatchU32(sizeAt, std::uint32_t(out_.size() - sizeAt - 4));
            tplTab_[bucket] = defOffset;
            newTemplate_ = guid;
            newTemplateOffset_ = defOffset;
        }
        if (!EmitValues(e, recordId, sid)) return ChunkImage::Result::TooLarge;
        out_.U8(0x00);  // end of the record's fragment
        // Windows keeps records 8-byte aligned (every size a multiple of 8),
        // and libevtx misses a record that ends unaligned at a chunk's end.
        while ((out_.size() + 4) % 8) out_.U8(0x00);
        // The 4 counts the trailing copy of the size. With 1001 bytes written, padding goes on to
        // 1004 and the record size is 1008.
        std::uint32_t size = std::uint32_t(out_.size() + 4);
        out_.U32(size);
        // Offset 4 is the placeholder behind the signature; both copies must hold the same value.
        out_.PatchU32(4, size);
        return ChunkImage::Result::Ok;
    }

    // Call at most once, after Encode returned Ok and the record is known to fit. It moves the
    // names out of newNames_ and changes the chunk's tables, and nothing here can undo that.
    void Commit() {
        for (auto& [name, off] : newNames_) c_.names_.emplace(std::move(name), off);
        if (!newTemplate_.empty()) c_.templates_.emplace(newTemplate_, newTemplateOffset_);
        if (!tablesLoaded_) return;  // most records define nothing new
        for (int i = 0; i < kStringBuckets; ++i) PutU32(&c_.bytes_[kStringTableOffset + 4 * i], strTab_[i]);
        for (int i = 0; i < kTemplateBuckets; ++i) PutU32(&c_.bytes_[kTemplateTableOffset + 4 * i], tplTab_[i]);
    }

private:
    // The chunk's string and template tables, copied on first change so an
    // abandoned record leaves the chunk's own copy untouched.
    void LoadTables() {
        // A second load within one record would bring back the chunk's old bucket heads and lose
        // the links to definitions this record has already added.
        if (tablesLoaded_) return;
        tablesLoaded_ = true;
        for (int i = 0; i < kStringBuckets; ++i) strTab_[i] = GetU32(&c_.bytes_[kStringTableOffset + 4 * i]);
        for (int i = 0; i < kTemplateBuckets; ++i) tplTab_[i] = GetU32(&c_.bytes_[kTemplateTableOffset + 4 * i]);
    }

    // Offsets in the format count from the chunk's start, not the record's, hence the base.
    std::uint32_t Here() const { return base_ + std::uint32_t(out_.size()); }

    // Writes a name's chunk offset. A name already defined in the chunk or earlier in this record
    // is reused; otherwise its definition is placed inline straight after the offset.
    void NameRef(std::u16string_view name) {
        auto it = c_.names_.find(std::u16string(name));
        if (it != c_.names_.end()) {
            out_.U32(it->second);
            return;
        }
        // Names defined by this record are not in the chunk's map until Commit, so repeats such as
        // "Data" or "Name" are found here.
        for (const auto& [n, off] : newNames_) {
            if (n == name) {
                out_.U32(off);
                return;
            }
        }
        LoadTables();
        std::uint32_t at = Here() + 4;
        out_.U32(at);
        std::uint16_t hash = NameHash(name);
        int bucket = hash % kStringBuckets;
        // Links to the previous head of the bucket. If two new names of one record share a bucket,
        // the second links to the first, because strTab_ is updated after each definition.
        out_.U32(strTab_[bucket]);
        out_.U16(hash);
        out_.U16(std::uint16_t(name.size()));
        out_.Utf16(name);
        // The terminator is stored but not counted in the length before it.
        out_.U16(0);
        strTab_[bucket] = at;
        newNames_.emplace_back(std::u16string(name), at);
    }

    // One attribute of an element: either a substitution or literal text.
    struct Attr {
        std::u16string_view name;
        bool literal = false;
        // Used only for literals. Both views may point into the event, which has to outlive the
        // OpenElement call.
        std::u16string_view text;
        std::uint16_t slot = 0;
        std::uint8_t type = 0;
        bool optional = false;
    };
    static Attr Lit(std::u16string_view name, std::u16string_view text) {
        Attr a;
        a.name = name;
        a.literal = true;
        a.text = text;
        return a;
    }
    static Attr Sub(std::u16string_view name, std::uint16_t slot, std::uint8_t type, bool optional) {
        Attr a;
        a.name = name;
        a.slot = slot;
        a.type = type;
        a.optional = optional;
        return a;
    }

    // Returns the position of the element's size field, still zero. The caller must hand it to
    // CloseEmpty, or call CloseStart, write the content and then hand it to End.
    std::size_t OpenElement(std::u16string_view name, std::span<const Attr> attrs) {
        out_.U8(attrs.empty() ? 0x01 : 0x41);
        out_.U16(0xffff);
        std::size_t sizeAt = out_.size();
        out_.U32(0);
        NameRef(name);
        if (!attrs.empty()) {
            std::size_t listAt = out_.size();
            out_.U32(0);
            for (std::size_t i = 0; i < attrs.size(); ++i) {
                const Attr& a = attrs[i];
                // The 0x40 bit says another attribute follows: two attributes get 0x46 and then
                // 0x06.
                out_.U8(i + 1 < attrs.size() ? 0x46 : 0x06);
                NameRef(a.name);
                if (a.literal) {
                    ValueText(a.text);
                } else {
                    Substitution(a.slot, a.type, a.optional);
                }
            }
            out_.PatchU32(listAt, std::uint32_t(out_.size() - listAt - 4));
        }
        return sizeAt;
    }
    // Finishes an element without content. The size runs to the current end of the buffer, so it
    // includes name definitions that NameRef placed inline.
    void CloseEmpty(std::size_t sizeAt) {
        out_.U8(0x03);
        out_.PatchU32(sizeAt, std::uint32_t(out_.size() - sizeAt - 4));
    }
    void CloseStart() { out_.U8(0x02); }
    // Inner elements must be ended before outer ones, since the size covers whatever has been
    // written so far.
    void End(std::size_t sizeAt) {
        out_.U8(0x04);
        out_.PatchU32(sizeAt, std::uint32_t(out_.size() - sizeAt - 4));
    }
    void ValueText(std::u16string_view text) {
        out_.U8(0x05);
        out_.U8(kString);
        // The length counts UTF-16 units, not bytes, and there is no terminator.
        out_.U16(std::uint16_t(text.size()));
        out_.Utf16(text);
    }
    void Substitution(std::uint16_t slot, std::uint8_t type, bool optional) {
        // With the optional form a reader leaves out the element or attribute when its value is
        // null; the normal form keeps it.
        out_.U8(optional ? 0x0e : 0x0d);
        out_.U16(slot);
        out_.U8(type);
    }
    // <name>%slot</name>
    void TextElement(std::u16string_view name, std::uint16_t slot, std::uint8_t type, bool optional = false) {
        std::size_t at = OpenElement(name, {});
        CloseStart();
        Substitution(slot, type, optional);
        End(at);
    }

    // Writes the XML skeleton with slot numbers in place of values. Slots must be used in the
    // order EmitValues fills them, and each branch on the event must be covered by ShapeKey.
    void EmitTemplate(const EventToWrite& e) {
        out_.Raw("\x0f\x01\x01\x00", 4);
        const Attr xmlns[] = {Lit(u"xmlns", kEventNs)};
        std::size_t event = OpenElement(u"Event", xmlns);
        CloseStart();
        std::size_t system = OpenElement(u"System", {});
        CloseStart();
        {
            std::vector<Attr> a{Sub(u"Name", kProviderName, kString, false)};
            if (e.providerGuid) a.push_back(Sub(u"Guid", kProviderGuid, kGuid, true));
            if (e.eventSourceName) a.push_back(Sub(u"EventSourceName", kSourceName, kString, true));
            CloseEmpty(OpenElement(u"Provider", a));
        }
        {
            std::vector<Attr> a;
            if (e.qualifiers) a.push_back(Sub(u"Qualifiers", kQualifiers, kUInt16, true));
            std::size_t at = OpenElement(u"EventID", a);
            CloseStart();
            Substitution(kEventId, kUInt16, false);
            End(at);
        }
        // The legacy layout drops Version, Opcode, Correlation and Execution. Their slots stay
        // reserved and get null values, so later slot numbers are the same in both layouts.
        const bool legacy = e.legacySystemLayout;
        if (!legacy) TextElement(u"Version", kVersion, kByte, true);
        TextElement(u"Level", kLevel, kByte, true);
        TextElement(u"Task", kTask, kUInt16, true);
        if (!legacy) TextElement(u"Opcode", kOpcode, kByte, true);
        TextElement(u"Keywords", kKeywords, kHexInt64, true);
        {
            const Attr a[] = {Sub(u"SystemTime", kTimeCreated, kFileTime, true)};
            CloseEmpty(OpenElement(u"TimeCreated", a));
        }
        TextElement(u"EventRecordID", kRecordId, kUInt64);
        if (!legacy) {
            std::vector<Attr> a;
            if (e.activityId) a.push_back(Sub(u"ActivityID", kActivityId, kGuid, true));
            if (e.relatedActivityId) a.push_back(Sub(u"RelatedActivityID", kRelatedActivityId, kGuid, true));
            // With neither id present the list is empty and a bare Correlation element is still
            // written.
            CloseEmpty(OpenElement(u"Correlation", a));
            const Attr x[] = {Sub(u"ProcessID", kProcessId, kUInt32, true),
                              Sub(u"ThreadID", kThreadId, kUInt32, true)};
            CloseEmpty(OpenElement(u"Execution", x));
        }
        TextElement(u"Channel", kChannel, kString);
        TextElement(u"Computer", kComputer, kString);
        {
            std::vector<Attr> a;
            if (e.userSid) a.push_back(Sub(u"UserID", kUserId, kSid, true));
            CloseEmpty(OpenElement(u"Security", a));
        }
        End(system);

        // Numbering continues in the order data, culture, six texts, keywords. With two data
        // items, they take 19 and 20, the culture 21, the texts 22 to 27 and the keywords start at
        // 28.
        std::uint16_t slot = kSystemSlots;
        // Windows always writes EventData (or UserData); an event without
        // data items gets an empty one.
        if (e.data.empty()) {
            CloseEmpty(OpenElement(u"EventData", {}));
        } else {
            std::size_t data = OpenElement(u"EventData", {});
            CloseStart();
            for (const auto& d : e.data) {
                std::size_t at;
                if (d.name.empty()) {
                    at = OpenElement(u"Data", {});
                } else {
                    // The item name is literal text in the template, which is why ShapeKey
                    // includes it.
                    const Attr n[] = {Lit(u"Name", d.name)};
                    at = OpenElement(u"Data", n);
                }
                CloseStart();
                // A normal substitution: an empty value keeps its element.
                Substitution(slot++, kString, false);
                End(at);
            }
            End(data);
        }
        if (e.rendering.present) {
            const Attr culture[] = {Sub(u"Culture", slot++, kString, true)};
            std::size_t ri = OpenElement(u"RenderingInfo", culture);
            CloseStart();
            // Must stay in step with the list in EmitValues, where the culture comes first and
            // these six follow.
            for (std::u16string_view name : {u"Message", u"Level", u"Task", u"Opcode", u"Channel", u"Provider"})
                TextElement(name, slot++, kString, true);
            if (e.rendering.keywords.empty()) {
                CloseEmpty(OpenElement(u"Keywords", {}));
            } else {
                std::size_t kw = OpenElement(u"Keywords", {});
                CloseStart();
                for (std::size_t i = 0; i < e.rendering.keywords.size(); ++i) TextElement(u"Keyword", slot++, kString, true);
                End(kw);
            }
            End(ri);
        }
        End(event);
        out_.U8(0x00);  // end of the template's fragment
    }

    // The template instance data: value count, descriptors, then values.
    bool EmitValues(const EventToWrite& e, std::uint64_t recordId, const std::vector<std::uint8_t>& sid) {
        // The 7 stands for the culture and the six rendered texts. Two data items and a rendering
        // block with one keyword give 19 + 2 + 7 + 1 = 29 values.
        std::size_t count = kSystemSlots + e.data.size();
        if (e.rendering.present) count += 7 + e.rendering.keywords.size();
        out_.U32(std::uint32_t(count));
        std::size_t desc = out_.size();
        // Reserves four zeroed bytes per value: a 16-bit size, the type and one byte left zero.
        // The sizes are filled in as the values are appended behind this array.
        out_.b.resize(out_.size() + 4 * count, 0);
        std::size_t index = 0;
        bool ok = true;
        // Sets the type and returns where the value starts; finish derives the size from that and
        // moves to the next descriptor. The two must be paired, with one value open at a time.
        auto begin = [&](std::uint8_t type) {
            out_.b[desc + 4 * index + 2] = type;
            return out_.size();
        };
        auto finish = [&](std::size_t start) {
            std::size_t n = out_.size() - start;
            // The descriptor has 16 bits for the size. A string of 32767 units takes 65534 bytes
            // and passes; one of 32768 takes 65536 and fails the whole record.
            if (n > 0xffff) ok = false;
            out_.PatchU16(desc + 4 * index, std::uint16_t(n));
            ++index;
        };
        // The zeroed descriptor already reads as type kNull with size 0, so skipping it is enough.
        auto null = [&] { ++index; };
        // Strings without a terminator; an empty one is a zero-length
        // String value (not NULL), as Windows writes it.
        auto str = [&](std::u16string_view s) { auto at = begin(kString); out_.Utf16(s); finish(at); };
        auto u8 = [&](std::uint8_t v) { auto at = begin(kByte); out_.U8(v); finish(at); };
        auto u16 = [&](std::uint16_t v) { auto at = begin(kUInt16); out_.U16(v); finish(at); };
        auto u32 = [&](std::uint32_t v) { auto at = begin(kUInt32); out_.U32(v); finish(at); };
        auto guid = [&](const std::optional<GuidBytes>& g, bool use) {
            if (!g || !use) return null();
            auto at = begin(kGuid);
            out_.Raw(g->data(), 16);
            finish(at);
        };
        const bool legacy = e.legacySystemLayout;
        // From here on the calls must follow the Slot enum one for one; an absent value needs a
        // null to keep the later ones in place.
        str(e.providerName);
        guid(e.providerGuid, true);
        if (e.eventSourceName) str(*e.eventSourceName); else null();
        u16(e.eventId);
        if (e.qualifiers) u16(*e.qualifiers); else null();
        if (legacy) null(); else u8(e.version);
        u8(e.level);
        u16(e.task);
        if (legacy) null(); else u8(e.opcode);
        { auto at = begin(kHexInt64); out_.U64(e.keywords); finish(at); }
        { auto at = begin(kFileTime); out_.U64(e.timeCreated); finish(at); }
        { auto at = begin(kUInt64); out_.U64(recordId); finish(at); }
        guid(e.activityId, !legacy);
        guid(e.relatedActivityId, !legacy);
        if (legacy) { null(); null(); } else { u32(e.processId); u32(e.threadId); }
        str(e.channel);
        str(e.computer);
        // Encode has already rejected a SID that does not parse, so the bytes are not empty here.
        if (e.userSid) { auto at = begin(kSid); out_.Raw(sid.data(), sid.size()); finish(at); } else null();
        for (const auto& d : e.data) str(d.value);
        if (e.rendering.present) {
            const RenderingText& r = e.rendering;
            for (const std::u16string* s : {&r.culture, &r.message, &r.level, &r.task, &r.opcode, &r.channel, &r.provider})
                str(*s);
            for (const auto& k : r.keywords) str(k);
        }
        return ok;
    }

    ChunkImage& c_;
    Bytes& out_;
    std::uint32_t base_;
    bool tablesLoaded_ = false;
    std::array<std::uint32_t, kStringBuckets> strTab_{};
    std::array<std::uint32_t, kTemplateBuckets> tplTab_{};
    // Names defined by this record with their chunk offsets, held back until Commit.
    std::vector<std::pair<std::u16string, std::uint32_t>> newNames_;
    // Stays empty when the chunk already had the template, which tells Commit there is nothing to
    // add.
    std::string newTemplate_;
    std::uint32_t newTemplateOffset_ = 0;
};

// Encodes into scratch first and touches the chunk only once the record is known to fit. On any
// other result the caller can go on using the chunk as it was.
ChunkImage::Result ChunkImage::Append(const EventToWrite& e, std::uint64_t recordId) {
    RecordEncoder enc(*this, free_);
    Result r = enc.Encode(e, recordId);
    if (r != Result::Ok) return r;
    // Records end at most 8 bytes before the chunk's end: Windows never
    // fills the last 8 bytes, and libevtx drops a record that reaches them.
    if (free_ + scratch_.size() > kChunkBytes - 8) return empty() ? Result::TooLarge : Result::NoRoom;
    // Must come after the room check: it puts offsets into the chunk's tables that point into the
    // record copied next.
    enc.Commit();
    std::memcpy(&bytes_[free_], scratch_.b.data(), scratch_.size());
    // Continues from the previous checksum, so earlier records need not be read again.
    recordsCrc_ = Crc32(scratch_.b.data(), scratch_.size(), recordsCrc_);
    lastRecordOffset_ = free_;
    free_ += std::uint32_t(scratch_.size());
    if (recordCount_ == 0) firstId_ = recordId;
    lastId_ = recordId;
    ++recordCount_;
    return Result::Ok;
}

}  // namespace evtx::writer_detail
