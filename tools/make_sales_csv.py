"""Write the example sales table that zandoro ships as datasets/sales.csv.

    python tools/make_sales_csv.py [FILE]

writes the table to FILE (by default the package's
src/zandoro/datasets/sales.csv).  One row per product and month, months from
January 2019 to December 2023, with the columns

    date     the first day of the month, as YYYY-MM-DD
    product  one of five products
    units    units sold in that month (a whole number)
    revenue  the month's revenue in dollars, two decimals

Units follow a yearly growth, a seasonal wave with a peak at the end of the
year and some noise; a few units and revenue cells are left empty, as real
sales records have gaps.  The table is deterministic: every random number
comes from ``random.Random(SEED).random()``, whose sequence for a given seed
Python keeps the same across versions, and every number is formatted here, so
a rerun writes the same bytes.  Needs only the standard library.
"""

from __future__ import annotations

import csv
import io
import math
import random
import sys
from pathlib import Path

FILE = Path(__file__).resolve().parent.parent / "src" / "zandoro" / "datasets" / "sales.csv"

SEED = 20190101
FIRST_YEAR, LAST_YEAR = 2019, 2023
COLUMNS = ["date", "product", "units", "revenue"]

# product: (mean monthly units in the first year, unit price in dollars, growth per year)
PRODUCTS = {
    "Laptop": (120, 899.0, 0.08),
    "Monitor": (210, 229.0, 0.05),
    "Keyboard": (340, 49.0, 0.03),
    "Mouse": (410, 24.0, 0.02),
    "Headset": (150, 79.0, 0.12),
}

SEASON_AMPLITUDE = 0.25  # +-25 % over the year, highest in December
MISSING_SHARE = 0.02  # of the units cells and, independently, of the revenue cells


def rows(seed: int = SEED) -> list[list[str]]:
    """The table's rows as texts, header first, ordered by month and then by product."""
    draw = random.Random(seed).random
    table = [list(COLUMNS)]
    for year in range(FIRST_YEAR, LAST_YEAR + 1):
        for month in range(1, 13):
            years_in = year - FIRST_YEAR + (month - 1) / 12
            # cosine wave: lowest in June, highest in December
            season = 1 - SEASON_AMPLITUDE * math.cos(2 * math.pi * month / 12)
            for product, (base, price, growth) in PRODUCTS.items():
                noise = 0.85 + 0.3 * draw()
                units = round(base * (1 + growth) ** years_in * season * noise)
                # discounts and bundles: 90 % to 100 % of the list price on average
                revenue = units * price * (0.9 + 0.1 * draw())
                units_text = "" if draw() < MISSING_SHARE else str(units)
                revenue_text = "" if draw() < MISSING_SHARE else f"{revenue:.2f}"
                table.append([f"{year:04d}-{month:02d}-01", product, units_text, revenue_text])
    return table


def csv_text(seed: int = SEED) -> str:
    """The file's content: comma separated, one "\\n" after every row."""
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows(seed))
    return out.getvalue()


def main(argv: list[str]) -> None:
    target = Path(argv[1]) if len(argv) > 1 else FILE
    target.write_bytes(csv_text().encode("ascii"))
    print(f"wrote {target}")


if __name__ == "__main__":
    main(sys.argv)
