# Sorting with key functions and tuples.

records = [((i * 7919) % 10007, "name" + str((i * 31) % 1000), i % 13) for i in range(90000)]
by_first = sorted(records)
by_key = sorted(records, key=lambda r: (r[2], r[1]))
by_name = sorted(records, key=lambda r: r[1], reverse=True)
print(by_first[0], by_key[0], by_name[0], by_key[-1])
words = ["w" + str((i * 104729) % 99991) for i in range(120000)]
words.sort(key=len)
print(words[0], words[-1])
nums = [(i * 2654435761) % 4294967296 for i in range(225000)]
nums.sort()
print(nums[0], nums[len(nums) // 2], nums[-1])
