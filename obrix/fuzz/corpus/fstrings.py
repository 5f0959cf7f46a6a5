a = f'{x!r:>{w}.{p}f}' f"{'nested' + f'{y=}'}" rf'\d{z}\n' t'{a}'
b = f'''multi
{x
 + 1:^10}
{{literal}}'''
c = f'{d["k"]:{"<" if l else ">"}{n}}'
