#include "binxml/tree.h"
#include "binxml/absent.h"

#include "evtx/render.h"
#include "evtx/utf.h"
#include "values/value_decode.h"

namespace evtx::detail {

int Tree::Child(int parent, std::u16string_view name) const {
    if (parent < 0 || parent >= int(nodes.size())) return -1;
    for (int c : nodes[parent].children)
        if (nodes[c].name == name) return c;
    return -1;
}

TreeSink::TreeSink(Tree& tree, std::size_t maxNodes) : tree_(tree), maxNodes_(maxNodes) {
    tree_.nodes.clear();
    tree_.nodes.emplace_back();
}

std::u16string& TreeSink::Target() {
    if (inAttribute_) return attrValue_;
    return tree_.nodes[stack_.empty() ? 0 : stack_.back().node].text;
}

void TreeSink::MarkReal() {
    if (inAttribute_) attrReal_ = true;
    else if (!stack_.empty()) stack_.back().real = true;
}

void TreeSink::StartElement(const Name& name) {
    if (tree_.nodes.size() >= maxNodes_) {
        tooLarge_ = true;
        stop = true;
        return;
    }
    MarkReal();
    int parent = stack_.empty() ? 0 : stack_.back().node;
    TreeNode n;
    name.AppendTo(n.name);
    n.parent = parent;
    tree_.nodes.push_back(std::move(n));
    int id = int(tree_.nodes.size()) - 1;
    tree_.nodes[parent].children.push_back(id);
    tree_.nodes[parent].hasChildElements = true;
    Open o;
    o.node = id;
    stack_.push_back(std::move(o));
}

void TreeSink::StartAttribute(const Name& name) {
    inAttribute_ = true;
    attrReal_ = attrAbsent_ = false;
    attrName_.clear();
    attrValue_.clear();
    name.AppendTo(attrName_);
}

void TreeSink::EndAttribute() {
    inAttribute_ = false;
    if (LeftOut(attrAbsent_, attrReal_)) return;
    if (!stack_.empty()) tree_.nodes[stack_.back().node].attributes.emplace_back(attrName_, attrValue_);
}

void TreeSink::Finish(bool ended) {
    if (stack_.empty()) return;
    Open o = std::move(stack_.back());
    stack_.pop_back();
    TreeNode& n = tree_.nodes[o.node];
    if (ended && LeftOut(o.absent, o.real)) {
        // Left out, as the XML renderer does.
        auto& siblings = tree_.nodes[n.parent].children;
        if (!siblings.empty() && siblings.back() == o.node) siblings.pop_back();
        return;
    }
    if (o.hasArray && o.arrayItems.size() > 1) {
        std::u16string prefix = n.text.substr(0, n.text.size() - o.arrayItems[0].size());
        TreeNode copy = n;
        int parent = n.parent;
        for (std::size_t i = 1; i < o.arrayItems.size() && tree_.nodes.size() < maxNodes_; ++i) {
            TreeNode c = copy;
            c.text = prefix + o.arrayItems[i];
            tree_.nodes.push_back(std::move(c));
            tree_.nodes[parent].children.push_back(int(tree_.nodes.size()) - 1);
        }
    }
}

void TreeSink::CloseEmpty() { Finish(false); }
void TreeSink::EndElement() { Finish(true); }

void TreeSink::Text(const std::uint8_t* utf16, std::size_t chars) {
    MarkReal();
    AppendUtf16Le(utf16, chars, Target());
}

void TreeSink::Substitution(const Value& v, bool optional) {
    if (IsAbsent(v, optional)) {
        if (inAttribute_) attrAbsent_ = true;
        else if (!stack_.empty()) stack_.back().absent = true;
        return;
    }
    MarkReal();
    if (!v.isArray || inAttribute_ || stack_.empty()) {
        AppendValueText(v, Target());
        return;
    }
    Open& o = stack_.back();
    o.hasArray = true;
    ForEachArrayItem(v, [&](const Value& item) {
        if (o.arrayItems.size() >= 4096) return;
        std::u16string s;
        AppendValueText(item, s);
        o.arrayItems.push_back(std::move(s));
    });
    if (!o.arrayItems.empty()) Target().append(o.arrayItems[0]);
}

void TreeSink::CData(const std::uint8_t* utf16, std::size_t chars) { Text(utf16, chars); }

void TreeSink::CharRef(std::uint16_t c) {
    MarkReal();
    Target().push_back(char16_t(c));
}

void TreeSink::EntityRef(const Name& name) {
    MarkReal();
    std::u16string& t = Target();
    if (name.Is("amp")) t.push_back(u'&');
    else if (name.Is("lt")) t.push_back(u'<');
    else if (name.Is("gt")) t.push_back(u'>');
    else if (name.Is("quot")) t.push_back(u'"');
    else if (name.Is("apos")) t.push_back(u'\'');
    else {
        t.push_back(u'&');
        name.AppendTo(t);
        t.push_back(u';');
    }
}

}  // namespace evtx::detail
