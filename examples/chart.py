"""Computes a BaZi chart and its relations for one set of four pillars."""

import _ketrel

STEMS = "jia yi bing ding wu ji geng xin ren gui".split()
BRANCHES = "zi chou yin mao chen si wu wei shen you xu hai".split()


def name(pillar):
    return STEMS[pillar >> 4] + " " + BRANCHES[pillar & 15]


context = _ketrel.NativeBaziContext()
# Year 1984 (jia zi), its yin month, a wu chen day and its you hour.
year = context.calc_liunian(1984)
month = context.calc_liuyue(year, 2)
day = 0x44
hour = context.calc_liushi(day, 9)
chart = context.calc_chart([year, month, day, hour])

print("pillars:      ", ", ".join(name(p) for p in chart["pillars"]))
print("palaces:      ", ", ".join(name(p) for p in chart["extra"]))
print("ten gods:     ", chart["visible_ten_gods"])
print("hidden stems: ", chart["hidden_stems"])
print("life stages:  ", chart["life_stages"])
print("nayin ids:    ", chart["nayin_ids"])
print("void branches:", [BRANCHES[b] for b in context.get_kong_wang(day)])
for relation in context.collect_chart_relations(chart, pillar_mask=0x0f):
    print("relation:     ", relation)
