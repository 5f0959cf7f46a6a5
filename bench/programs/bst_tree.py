# A binary search tree of node objects: insertion, lookups, in-order
# traversal by recursion into a list, height, and deletion.


class Node:
    __slots__ = ("key", "value", "left", "right")

    def __init__(self, key, value):
        self.key = key
        self.value = value
        self.left = None
        self.right = None


class Tree:
    def __init__(self):
        self.root = None
        self.size = 0

    def insert(self, key, value):
        if self.root is None:
            self.root = Node(key, value)
            self.size += 1
            return
        node = self.root
        while True:
            if key < node.key:
                if node.left is None:
                    node.left = Node(key, value)
                    self.size += 1
                    return
                node = node.left
            elif key > node.key:
                if node.right is None:
                    node.right = Node(key, value)
                    self.size += 1
                    return
                node = node.right
            else:
                node.value = value
                return

    def get(self, key, default=None):
        node = self.root
        while node is not None:
            if key < node.key:
                node = node.left
            elif key > node.key:
                node = node.right
            else:
                return node.value
        return default

    def height(self, node):
        if node is None:
            return 0
        return 1 + max(self.height(node.left), self.height(node.right))

    def walk(self, node, out):
        if node is not None:
            self.walk(node.left, out)
            out.append(node.key)
            self.walk(node.right, out)
        return out

    def delete(self, key):
        self.root = self._delete(self.root, key)

    def _delete(self, node, key):
        if node is None:
            return None
        if key < node.key:
            node.left = self._delete(node.left, key)
        elif key > node.key:
            node.right = self._delete(node.right, key)
        else:
            self.size -= 1
            if node.left is None:
                return node.right
            if node.right is None:
                return node.left
            succ = node.right
            while succ.left is not None:
                succ = succ.left
            node.key = succ.key
            node.value = succ.value
            self.size += 1
            node.right = self._delete(node.right, succ.key)
        return node


t = Tree()
for i in range(40000):
    k = (i * 7919) % 40009
    t.insert(k, i)
hits = 0
for i in range(80000):
    if t.get((i * 31) % 50000) is not None:
        hits += 1
for i in range(0, 40000, 3):
    t.delete((i * 7919) % 40009)
keys = t.walk(t.root, [])
print(t.size, hits, t.height(t.root), keys[:5], sum(keys) % 1000003, keys == sorted(keys))
