# A linked chain of user instances grown until the budget runs out, then
# released link by link.
# obrix-args: --max-memory 64000000 --max-duration 10
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes


class Node:
    pass


head = Node()
while True:
    node = Node()
    node.next = head
    head = node
