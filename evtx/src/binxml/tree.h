// A small element tree of one event, with the same rules as the XML
// renderer (absent optional values leave their attribute or element out,
// arrays repeat their element) and texts already decoded (entities and
// character references replaced).  Used to pick values out of an event
// where speed matters less than for the system values: EventData, UserData,
// RenderingInfo, and System elements that do not map to one substitution.
#pragma once

#include <string>
#include <vector>

#include "binxml/binxml.h"

namespace evtx::detail {

struct TreeNode {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    std::u16string text;
    std::vector<int> children;
    int parent = -1;
    bool hasChildElements = false;
    const std::u16string* Attribute(std::u16string_view n) const {
        for (const auto& a : attributes)
            if (a.first == n) return &a.second;
        return nullptr;
    }
};

struct Tree {
    std::vector<TreeNode> nodes;  // nodes[0] is a synthetic document node
    // First child element of `parent` named `name`, or -1.
    int Child(int parent, std::u16string_view name) const;
};

class TreeSink final : public Sink {
public:
    explicit TreeSink(Tree& tree, std::size_t maxNodes = 100000);
    bool tooLarge() const { return tooLarge_; }

    void StartElement(const Name& name) override;
    void StartAttribute(const Name& name) override;
    void EndAttribute() override;
    void CloseStart() override {}
    void CloseEmpty() override;
    void EndElement() override;
    void Text(const std::uint8_t* utf16, std::size_t chars) override;
    void Substitution(const Value& v, bool optional) override;
    void CData(const std::uint8_t* utf16, std::size_t chars) override;
    void CharRef(std::uint16_t c) override;
    void EntityRef(const Name& name) override;
    void ProcessingInstruction(const Name&, const std::uint8_t*, std::size_t) override {}

private:
    struct Open {
        int node;
        bool real = false;
        bool absent = false;
        std::vector<std::u16string> arrayItems;
        bool hasArray = false;
    };
    std::u16string& Target();
    void MarkReal();
    void Finish(bool ended);

    Tree& tree_;
    std::size_t maxNodes_;
    bool tooLarge_ = false;
    std::vector<Open> stack_;
    bool inAttribute_ = false;
    bool attrReal_ = false, attrAbsent_ = false;
    std::u16string attrName_, attrValue_;
};

}  // namespace evtx::detail
