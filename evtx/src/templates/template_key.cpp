#include "templates/template_key.h"

namespace evtx::detail {
namespace {

class KeySink final : public Sink {
public:
    explicit KeySink(std::string& key) : key_(key) {}

    void StartElement(const Name& name) override { Named('E', name); }
    void StartAttribute(const Name& name) override { Named('A', name); }
    void EndAttribute() override { key_.push_back('a'); }
    void CloseStart() override { key_.push_back('>'); }
    void CloseEmpty() override { key_.push_back('/'); }
    void EndElement() override { key_.push_back('e'); }
    void Text(const std::uint8_t* utf16, std::size_t chars) override { Bytes16('T', utf16, chars); }
    void Substitution(const Value& v, bool optional) override {
        key_.push_back(optional ? 'V' : 'v');
        key_.push_back(char(v.type));
        key_.push_back(char(v.isArray));
        Size(v.size);
        if (v.data) key_.append(reinterpret_cast<const char*>(v.data), v.size);
        key_.append(reinterpret_cast<const char*>(&v.u), sizeof v.u);
        if (key_.size() > kMaxTemplateKeyBytes) tooLong = stop = true;
    }
    void Slot(std::uint16_t index, std::uint8_t type, bool optional) override {
        key_.push_back(optional ? 'S' : 's');
        key_.push_back(char(index & 0xff));
        key_.push_back(char(index >> 8));
        key_.push_back(char(type));
    }
    void CData(const std::uint8_t* utf16, std::size_t chars) override { Bytes16('C', utf16, chars); }
    void CharRef(std::uint16_t c) override {
        key_.push_back('R');
        key_.push_back(char(c & 0xff));
        key_.push_back(char(c >> 8));
    }
    void EntityRef(const Name& name) override { Named('N', name); }
    void ProcessingInstruction(const Name& target, const std::uint8_t* utf16, std::size_t chars) override {
        Named('P', target);
        Bytes16('p', utf16, chars);
    }

    bool tooLong = false;

private:
    void Size(std::size_t n) {
        const auto v = static_cast<std::uint32_t>(n);
        key_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void Bytes16(char tag, const std::uint8_t* utf16, std::size_t chars) {
        // Names are written out in full wherever the body refers to them,
        // so a small hostile body could make a huge key: past the cap the
        // walk stops and the template goes without a key.
        if (key_.size() + 2 * chars > kMaxTemplateKeyBytes) {
            tooLong = stop = true;
            return;
        }
        key_.push_back(tag);
        Size(chars);
        key_.append(reinterpret_cast<const char*>(utf16), 2 * chars);
    }
    void Named(char tag, const Name& name) { Bytes16(tag, name.chars, name.count); }

    std::string& key_;
};

}  // namespace

bool TemplateKey(Bytes chunk, const TemplateDef& def, std::string& key, std::uint32_t& budget,
                 KeyNames* names) {
    key.clear();
    KeySink sink(key);
    BudgetedWalk walk(chunk, sink, budget);
    if (names) {
        names->fields.clear();
        walk.walker().RecordNameFields(&names->fields);
    }
    const bool ok = walk.WalkTemplateBody(def);
    if (names) names->alone = walk.walker().instances() == 0;
    return ok && !sink.tooLong;
}

}  // namespace evtx::detail
