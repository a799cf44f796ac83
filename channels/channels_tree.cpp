#include "channels/channels_tree.h"

#include <stdexcept>

namespace {

constexpr uint64_t FnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t FnvPrime = 0x100000001b3ull;

uint64_t FnvByte(uint64_t hash, uint8_t byte) { return (hash ^ byte) * FnvPrime; }

}  // namespace

uint64_t NodeKeyHash::operator()(const NodeKey& key) const noexcept {
    uint64_t seed = FnvOffsetBasis;
    for (wchar_t unit : key.path) {
        const auto u = static_cast<uint16_t>(unit);
        seed = FnvByte(seed, static_cast<uint8_t>(u & 0xFF));
        seed = FnvByte(seed, static_cast<uint8_t>(u >> 8));
    }
    uint64_t h = FnvOffsetBasis;
    for (int shift = 0; shift < 32; shift += 8) h = FnvByte(h, static_cast<uint8_t>(key.flags >> shift));
    return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

void ChannelsTree::CheckVertex(VertexDescriptor v) const {
    if (v == NullVertex) throw std::out_of_range("Null vertex descriptor");
    if (v >= vertices.size()) throw std::out_of_range("Vertex descriptor out of range");
}

VertexDescriptor ChannelsTree::AddRoot(std::shared_ptr<EventNode> node) {
    vertices.push_back(VertexRecord{{}, std::move(node)});
    root = vertices.size() - 1;
    return root;
}

VertexDescriptor ChannelsTree::AddChild(std::shared_ptr<EventNode> node) { return AddChild(std::move(node), root); }

VertexDescriptor ChannelsTree::AddChild(std::shared_ptr<EventNode> node, VertexDescriptor parent) {
    CheckVertex(parent);
    NodeKey key{node->path, node->flags};
    VertexDescriptor v;
    if (auto found = pathIndex.find(key); found != pathIndex.end()) {
        v = found->second;  // the existing vertex keeps its own node
    } else {
        v = vertices.size();
        vertices.push_back(VertexRecord{{}, std::move(node)});
        pathIndex.emplace(std::move(key), v);
    }
    vertices[parent].children.insert(v);
    return v;
}

std::shared_ptr<EventNode> ChannelsTree::GetNode(VertexDescriptor v) const {
    CheckVertex(v);
    return vertices[v].node;
}

std::vector<VertexDescriptor> ChannelsTree::Children(VertexDescriptor v) const {
    CheckVertex(v);
    const auto& children = vertices[v].children;
    return {children.begin(), children.end()};
}

void ValidateNodeFlags(uint32_t f) {
    const bool folder = (f & NodeFlags::Folder) != 0;
    const bool channel = (f & NodeFlags::Channel) != 0;
    const bool channelType = (f & NodeFlags::ChannelTypeMask) != 0;
    const bool folderType = (f & NodeFlags::FolderTypeMask) != 0;
    if (f & NodeFlags::InvalidMask) throw std::logic_error("Node Flags: contain invalid bits");
    if (channelType && !channel) throw std::logic_error("Node Flags: channel has type but missing channel property");
    if (channelType && folder) throw std::logic_error("Node Flags: folder has channel type");
    if (folderType && !folder) throw std::logic_error("Node Flags: folder has type but missing folder property");
    if (folderType && channel) throw std::logic_error("Node Flags: channel has folder type");
    if (channel && !channelType) throw std::logic_error("Node Flags: missing channel type");
    if (folder && !folderType) throw std::logic_error("Node Flags: missing folder type");
}
