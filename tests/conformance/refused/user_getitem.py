# expect-error: TypeError: 'Grid' object is not subscriptable
class Grid:
    def __init__(self):
        self.cells = [0, 1, 2]

    def __getitem__(self, i):
        return self.cells[i]


print(Grid()[1])
