// The tree of folders and channels.  Built once on the tree-building thread,
// handed to the user-interface thread by WM_USER+1 and only read afterwards,
// so it has no lock.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "channels/event_node.h"

// A vertex is its index in ChannelsTree::vertices; the tree view keeps it as
// each item's parameter.
using VertexDescriptor = uint64_t;
constexpr VertexDescriptor NullVertex = ~0ull;

struct VertexRecord {
    std::set<VertexDescriptor> children;
    std::shared_ptr<EventNode> node;
};

// Key of the path index: a folder and a channel with the same path differ.
struct NodeKey {
    std::wstring path;
    uint32_t flags = 0;
    bool operator==(const NodeKey& other) const { return flags == other.flags && path == other.path; }
};

struct NodeKeyHash {
    // FNV-1a 64 over the path's UTF-16 code units (low byte first), combined
    // with FNV-1a 64 over the flags' four bytes.
    uint64_t operator()(const NodeKey& key) const noexcept;
};

class ChannelsTree {
public:
    // Appends the root vertex and stores it in root; not entered in pathIndex.
    VertexDescriptor AddRoot(std::shared_ptr<EventNode> node);
    // AddChild(node, root).
    VertexDescriptor AddChild(std::shared_ptr<EventNode> node);
    // The vertex of the node's key (new, or existing: then node is dropped and
    // the first node kept), now a child of parent.  Throws std::out_of_range
    // for a parent that is not a vertex, before changing anything.
    VertexDescriptor AddChild(std::shared_ptr<EventNode> node, VertexDescriptor parent);

    // Throws std::out_of_range "Null vertex descriptor" / "Vertex descriptor
    // out of range".
    std::shared_ptr<EventNode> GetNode(VertexDescriptor v) const;
    // Children in ascending descriptor (creation) order; throws as GetNode.
    std::vector<VertexDescriptor> Children(VertexDescriptor v) const;
    uint64_t VertexCount() const { return vertices.size(); }

    std::vector<VertexRecord> vertices;
    VertexDescriptor root = NullVertex;
    std::unordered_map<NodeKey, VertexDescriptor, NodeKeyHash> pathIndex;

private:
    void CheckVertex(VertexDescriptor v) const;
};

// Returns for an acceptable flags value; otherwise throws std::logic_error
// naming the first broken rule.
void ValidateNodeFlags(uint32_t flags);
