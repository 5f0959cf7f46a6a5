# Building and parsing bytes: simple record encoding with manual integer
# packing, hex dumps, checksums and UTF-8 round trips of mixed text.


def pack_u16(n):
    return bytes.fromhex(f"{n:04x}")


def unpack_u16(b, offset):
    return (b[offset] << 8) | b[offset + 1]


def encode_record(name, value):
    raw = name.encode("utf-8")
    return pack_u16(len(raw)) + raw + pack_u16(value)


def decode_records(blob):
    out = []
    i = 0
    while i < len(blob):
        n = unpack_u16(blob, i)
        name = blob[i + 2:i + 2 + n].decode("utf-8")
        value = unpack_u16(blob, i + 2 + n)
        out.append((name, value))
        i += 4 + n
    return out


records = [("alpha", 1), ("βeta", 513), ("", 65535), ("日本", 0)]
blob = b"".join(encode_record(n, v) for n, v in records)
print(len(blob), blob[:12], blob.hex()[:40])
print(decode_records(blob) == records, decode_records(blob))
for i in range(0, len(blob), 16):
    chunk = blob[i:i + 16]
    text = "".join(chr(c) if 32 <= c < 127 else "." for c in chunk)
    print(f"{i:04x}  {chunk.hex(' '):<47}  {text}")
checksum = 0
for byte in blob:
    checksum = (checksum * 31 + byte) % 65521
print(checksum, sum(blob) % 256, max(blob), blob.count(b"\x00"))
print(b"abc"[::-1], b"|".join(b"xyz"[i:i + 1] for i in range(3)), bytes.fromhex("".join(f"{b ^ 0x20:02x}" for b in b"Hello")))
