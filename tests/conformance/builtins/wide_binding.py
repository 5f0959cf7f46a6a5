# Binding of functions with many parameters, empty ** parts, and counters
# that pass the machine word.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


def wide(p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20, p21, p22, p23, p24, p25, p26, p27, p28, p29, p30, p31, p32, p33, p34, p35, p36, p37, p38, p39, p40, p41, p42, p43, p44, p45, p46, p47, p48, p49, p50, p51, p52, p53, p54, p55, p56, p57, p58, p59, p60, p61, p62, p63, p64, p65, p66, p67, p68, p69=-1):
    return (p0, p1, p63, p64, p65, p68, p69)


def kwide(*, k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11, k12, k13, k14, k15, k16, k17, k18, k19, k20, k21, k22, k23, k24, k25, k26, k27, k28, k29, k30, k31, k32, k33, k34, k35, k36, k37, k38, k39, k40, k41, k42, k43, k44, k45, k46, k47, k48, k49, k50, k51, k52, k53, k54, k55, k56, k57, k58, k59, k60, k61, k62, k63, k64, k65=0):
    return k0 + k1 + k64 + k65


show("all", lambda: wide(*range(70)))
show("default", lambda: wide(*range(69)))
show("one missing", lambda: wide(*range(68)))
show("by name", lambda: wide(*range(64), p64=1, p65=2, p66=3, p67=4, p68=5))
show("dup low", lambda: wide(*range(65), p0=9))
show("dup high", lambda: wide(*range(66), p65=9))
show("dup 64", lambda: wide(*range(65), p64=9))
show("too many", lambda: wide(*range(71)))
every = {"k" + str(i): i for i in range(65)}
show("kw all", lambda: kwide(**every))
show("kw one", lambda: kwide(k64=1))
show("kw no 1", lambda: kwide(**{"k" + str(i): i for i in range(65) if i != 1}))
show("kw unknown", lambda: kwide(**every, unrelated_name=1))


def two(a, b=2):
    return a, b


show("empty stars", lambda: (two(1, **{}), two(*[1], **{}), two(*[], **{"a": 5})))
show("len empty", lambda: len("abc", **{}))
show("sorted empty", lambda: sorted([3, 1], **{}))
show("max empty", lambda: max(*[3, 9, 1], **{}))
print(**{})
print("a", "b", **{"sep": "+"})
big = 2 ** 63 - 2
show("enumerate word", lambda: list(enumerate("abcd", big)))
show("enumerate huge", lambda: list(enumerate("ab", -2 ** 64 - 1)))
show("enumerate bool", lambda: list(enumerate("ab", True)))
