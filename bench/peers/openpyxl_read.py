#!/usr/bin/python3
"""Peer: every cell of sheet 0 as text through openpyxl's read-only mode."""
import sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
ws = wb.worksheets[0]
cells = chars = 0
for row in ws.iter_rows(values_only=True):
    for v in row:
        t = "" if v is None else str(v)
        cells += 1
        chars += len(t)
print(f"cells={cells} chars={chars}")
