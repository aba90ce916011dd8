#!/usr/bin/python3
"""Writes a roster workbook for the load benchmark: a title row
(姓名 / 身份证号码 / 手机号码) and N data rows of text cells.

Names have 2-4 Chinese characters; identity numbers are 18 characters with
about 2% wrong check characters and 1% repeats; mobile numbers have 11
digits with 1% repeats. The output is deterministic for a given N.

    /usr/bin/python3 bench/gen_xlsx.py 1000000            # shared strings
    /usr/bin/python3 bench/gen_xlsx.py 1000000 --inline   # inline strings

The file goes to bench/out/ (not versioned).
"""
import argparse
import os
import random

import xlsxwriter

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华玉兰萍红鹏辉建华志强国庆文斌海燕雪梅晓东春梅德华永红婷宇浩然子涵欣怡梓轩一诺"
AREAS = ["110101", "310104", "510107", "650102", "430102", "370102", "210102", "320102", "330106", "350203",
         "610113", "120101", "420106", "500103", "230102", "410105", "440305", "340104"]
WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
CHECK = "10X98765432"
PREFIXES = ["130", "131", "132", "133", "135", "136", "137", "138", "139", "150", "151", "152", "155", "158",
            "159", "166", "170", "176", "177", "180", "181", "186", "187", "188", "189", "198", "199"]


def make_id(rng):
    body = (rng.choice(AREAS) + "%04d%02d%02d" % (rng.randint(1950, 2005), rng.randint(1, 12), rng.randint(1, 28))
            + "%03d" % rng.randint(0, 999))
    check = CHECK[sum(int(c) * w for c, w in zip(body, WEIGHTS)) % 11]
    if rng.random() < 0.02:
        check = rng.choice([c for c in CHECK if c != check])
    return body + check


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rows", type=int, help="number of data rows")
    ap.add_argument("--inline", action="store_true", help="constant_memory mode: inline strings")
    ap.add_argument("--seed", type=int, default=20260115)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "roster_%d%s.xlsx" % (args.rows, "_inline" if args.inline else ""))
    wb = xlsxwriter.Workbook(path, {"constant_memory": args.inline, "strings_to_numbers": False})
    ws = wb.add_worksheet("花名册")
    ws.write_row(0, 0, ["姓名", "身份证号码", "手机号码"])
    ids, mobiles = [], []
    for r in range(1, args.rows + 1):
        name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.randint(1, 3)))
        if ids and rng.random() < 0.01:
            pid = rng.choice(ids)
        else:
            pid = make_id(rng)
            if len(ids) < 10000:
                ids.append(pid)
        if mobiles and rng.random() < 0.01:
            mob = rng.choice(mobiles)
        else:
            mob = rng.choice(PREFIXES) + "%08d" % rng.randint(0, 99999999)
            if len(mobiles) < 10000:
                mobiles.append(mob)
        ws.write_string(r, 0, name)
        ws.write_string(r, 1, pid)
        ws.write_string(r, 2, mob)
    wb.close()
    print(path)


if __name__ == "__main__":
    main()
