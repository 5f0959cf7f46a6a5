def f(:
    x = (1, [2, {3: 4)
  y = 'unterminated
class C(
