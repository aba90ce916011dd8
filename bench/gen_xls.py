#!/usr/bin/python3
"""Writes the legacy-load benchmark workbook: a BIFF8 roster of 65,535 rows
and 3 columns (name, ID text, mobile number), deterministic for a given seed.

Usage: bench/gen_xls.py [--seed N] [--rows N] [--out PATH]
Needs python3-xlwt (Debian package). Output goes to bench/out/ by default.
"""
import argparse
import os
import random

import xlwt

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉兰萍鹏宇浩凯健俊帆雪琳晨欣怡思佳子涵梓轩博文"
WEIGHTS = [2 ** (17 - i) % 11 for i in range(17)]
CHECK = "10X98765432"


def identity(rng):
    area = rng.choice(["110101", "310104", "440305", "510107", "330106", "420106"])
    year = rng.randint(1950, 2005)
    day = "%04d%02d%02d" % (year, rng.randint(1, 12), rng.randint(1, 28))
    body = area + day + "%03d" % rng.randint(0, 999)
    return body + CHECK[sum(int(c) * w for c, w in zip(body, WEIGHTS)) % 11]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=20260115)
    ap.add_argument("--rows", type=int, default=65535)
    ap.add_argument("--out", default=os.path.join(here, "out", "roster_65535.xls"))
    a = ap.parse_args()
    rng = random.Random(a.seed)
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("花名册")
    sheet.write(0, 0, "姓名")
    sheet.write(0, 1, "身份证号码")
    sheet.write(0, 2, "手机号码")
    for r in range(1, a.rows):
        name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.randint(1, 2)))
        sheet.write(r, 0, name)
        sheet.write(r, 1, identity(rng))
        sheet.write(r, 2, float(rng.choice([13, 15, 17, 18, 19]) * 10 ** 9 + rng.randint(0, 10 ** 9 - 1)))
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    book.save(a.out)
    print(a.out)


if __name__ == "__main__":
    main()
