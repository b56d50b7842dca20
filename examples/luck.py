"""A chart with the start of luck (qiyun) and its ten-year periods (dayun)."""

import _date_records
import _ketrel

STEMS = "jia yi bing ding wu ji geng xin ren gui".split()
BRANCHES = "zi chou yin mao chen si wu wei shen you xu hai".split()


def name(pillar):
    return STEMS[pillar >> 4] + " " + BRANCHES[pillar & 15]


def civil_text(c):
    return f"{c.year:04d}-{c.month:02d}-{c.day:02d} {c.hour:02d}:{c.minute:02d}"


context = _ketrel.NativeBaziContext()
# Born 10 February 2024 at 03:12 Beijing time, 19:12 UT the day before.
birth_civil = _date_records.CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12,
                                             second=0.0)
birth_ut = _date_records.SplitJulianDate(day=2460350, fraction=0.3)
year = context.calc_liunian(2024)          # after lichun: jia chen
month = context.calc_liuyue(year, 2)       # the yin month
day = context.calc_liuri(birth_civil)
hour = context.calc_liushi(day, 2)         # the yin hour, 03:00-05:00
chart = context.calc_chart([year, month, day, hour])
print("pillars:", ", ".join(name(p) for p in chart["pillars"]))

qiyun = context.calc_qiyun(birth_ut, birth_civil, chart, 1)   # a boy
start = qiyun["value"]
print(f"luck runs {'forward' if start['direction'] > 0 else 'backward'} from jie "
      f"{start['reference_jie_index']}, {start['jie_interval_days']:.3f} days away")
print(f"start of luck: age {start['start_age_years']:.3f} "
      f"({start['offset_years']} y {start['offset_months']} m {start['offset_days']} d), "
      f"on {civil_text(start['start_civil_time'])}")
print("ephemeris answer from target", qiyun["diagnostic"]["target_id"], "center",
      qiyun["diagnostic"]["center_id"])
for period in context.fill_dayun(birth_civil, chart, start, 8):
    print(f"dayun {period['index']}: {name(period['ganzhi'])}, ages "
          f"{period['start_virtual_age']}-{period['end_virtual_age']}, from "
          f"{civil_text(period['start_civil_time'])}")
siling = context.calc_renyuan_siling(birth_ut, chart, 0, 0)["value"]
print(f"ruling stem of the month: {STEMS[siling['stem_id']]} "
      f"({siling['days_since_jie']:.2f} days after the jie)")
