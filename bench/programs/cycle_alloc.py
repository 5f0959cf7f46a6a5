# Cycle-heavy allocation: small trees with parent links, rings of nodes
# and self-referencing containers, built and dropped so that only the
# cycle collector can free them.


class Node:
    def __init__(self, parent, value):
        self.parent = parent
        self.children = []
        self.value = value
        if parent is not None:
            parent.children.append(self)


def build_tree(depth, width, seed):
    root = Node(None, seed)
    level = [root]
    for d in range(depth):
        nxt = []
        for n in level:
            for w in range(width):
                nxt.append(Node(n, seed + d * width + w))
        level = nxt
    return root


def tree_sum(node):
    total = node.value
    for c in node.children:
        total += tree_sum(c)
    return total


class Link:
    def __init__(self, value):
        self.value = value
        self.prev = self
        self.next = self


def build_ring(n, seed):
    head = Link(seed)
    for i in range(1, n):
        link = Link(seed + i)
        link.prev = head.prev
        link.next = head
        head.prev.next = link
        head.prev = link
    return head


total = 0
for i in range(7500):
    tree = build_tree(3, 3, i)
    total += tree_sum(tree)
    ring = build_ring(20, i)
    node = ring.next
    while node is not ring:
        total += node.value - node.prev.value
        node = node.next
    box = {"id": i, "items": []}
    box["self"] = box
    box["items"].append(box)
    pair = [i, None]
    pair[1] = pair
    total += len(box) + len(pair)
print(total)
