#!/usr/bin/python3
"""Writes the example rosters of this folder.

    花名册-城区.xlsx    (openpyxl)  clean rows and faulty ones
    花名册-开发区.xls   (xlwt)      clean rows and faulty ones
    花名册-正确.xlsx    (openpyxl)  clean rows only

Column 0 holds the name, column 1 the ID number, column 2 the mobile number,
row 1 is the title row, as Config.ini beside this script says.
Run it from anywhere: python3 examples/make_examples.py
"""
import datetime
import os

import openpyxl
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]
CHECK = "10X98765432"
TITLE = ["姓名", "身份证号码", "手机号码"]


def idcard(first17):
    """A valid 18-character ID number for 17 digits."""
    return first17 + CHECK[sum(int(d) * w for d, w in zip(first17, WEIGHTS)) % 11]


def bad_check(first17):
    """The same number with a wrong check character."""
    good = idcard(first17)[-1]
    return first17 + ("1" if good != "1" else "2")


# Ends in X: its lower-case form is the same number after upper-casing.
X_ID = next(idcard("1101051990010%04d" % n) for n in range(10000)
            if idcard("1101051990010%04d" % n).endswith("X"))

CITY = [
    TITLE,
    ["张三", idcard("11010519491231002"), "13812345678"],
    ["李四", bad_check("11010519800101123"), "13912345678"],        # ID check character
    ["王五", idcard("11010519850615004"), "1231234567"],            # mobile too short
    ["Zhao Liu", idcard("11010519900101005"), "15012345678"],      # name in Latin letters
    ["钱七", idcard("11010519491231002"), "15112345678"],           # ID repeats row 2
    ["孙八", X_ID, ""],                                             # empty mobile: fine
    ["周九", X_ID.lower(), ""],                                     # x repeats X, empty repeats empty
    ["吴·十", idcard("11010519920202006"), "18612345678"],          # middle dot: fine
    ["郑十一", " " + idcard("11010519930303007") + " ", " 18712345678 "],  # blanks around: fine
]

DEVZONE = [
    TITLE,
    ["陈一", idcard("11010519491231002"), "13812345678"],           # same as 城区 row 2: no repeat
    ["林二", idcard("32010219880808008"), "12812345678"],           # mobile prefix 12
    ["黄 三", idcard("32010219770707009"), "13612345678"],           # ASCII space in name
    ["何四", "32010219660606", "13712345678"],                      # ID too short
    ["高五", idcard("32010219550505001"), "13612345678"],           # mobile repeats row 4
]

CLEAN = [
    TITLE,
    ["刘一", idcard("44030119810101002"), "13800000001"],
    ["欧阳娜娜", idcard("44030119820202003"), "13900000002"],
    ["马二", idcard("44030119830303004"), ""],
    ["艾力·买买提", idcard("65010219840404005"), "18900000003"],
]

STAMP = datetime.datetime(2024, 1, 1, 0, 0, 0)


def write_xlsx(name, rows):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "花名册"
    for r in rows:
        ws.append(r)
    wb.properties.creator = "rostercheck examples"
    wb.properties.created = STAMP
    wb.properties.modified = STAMP
    wb.save(os.path.join(HERE, name))


def write_xls(name, rows):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("花名册")
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            ws.write(r, c, v)
    wb.save(os.path.join(HERE, name))


if __name__ == "__main__":
    write_xlsx("花名册-城区.xlsx", CITY)
    write_xls("花名册-开发区.xls", DEVZONE)
    write_xlsx("花名册-正确.xlsx", CLEAN)
