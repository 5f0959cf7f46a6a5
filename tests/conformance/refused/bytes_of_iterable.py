# expect-error: TypeError: cannot convert 'list' object to bytes
# bytes() makes zero bytes from a count, copies bytes and encodes text;
# an iterable of small ints is refused.
print(bytes(3), bytes(b"ab"), bytes("ab", "ascii"))
print(bytes([104, 105]))
