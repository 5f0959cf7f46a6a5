# list operators: +, *, comparisons, membership, item assignment, nested
# lists, aliasing, equality of nested structures, len and bool.

a = [1, 2, 3]
b = a + [4]
c = a * 2
print(a, b, c, [0] * 5, [[]] * 2, [] * 3)
grid = [[0] * 3] * 2
grid[0][0] = 1
print(grid)
grid = [[0] * 3 for _ in range(2)]
grid[0][0] = 1
print(grid)
print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [2] > [1, 9], [] < [0], [1, [2]] == [1, [2]], [1] != [1.0])
print(3 in a, 5 not in a, [2, 3] in [[2, 3]], a == [1, 2, 3], a is [1, 2, 3])
a[0] = "one"
a[-1] = "three"
print(a)
matrix = [[1, 2, 3], [4, 5, 6]]
matrix[1][2] = 60
print(matrix, matrix[1], matrix[-1][-1], len(matrix), len(matrix[0]))
transposed = [list(row) for row in zip(*matrix)]
print(transposed)
alias = matrix
alias.append([7])
print(len(matrix), matrix is alias)
print(bool([]), bool([[]]), len([[], []]), [None] * 2)
print(list(map(sum, [[1, 2], [3, 4]])), sum([[1], [2, 3]], []), [x for sub in [[1, 2], [3]] for x in sub])
stack = [1, 2, 3]
stack += [4]
queue = stack[1:] + stack[:1]
print(stack, queue)
print([1, 2, 3][1:] + [9], [i for i in [3, 1, 2] if i != 1])
lst = [5, 6, 7]
lst[1] += 10
lst[-1] *= 2
print(lst)
print([1, 2, 3] == (1, 2, 3), list((1, 2, 3)) == [1, 2, 3], [0.1 + 0.2] == [0.3])
