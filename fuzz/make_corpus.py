#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/NAME/ from the tests' cases and the real draws in data/.
Run from anywhere; it replaces the files it writes (named seed-*) and leaves others (regression
cases a fuzz run found) alone."""
import csv
import glob
import hashlib
import json
import os

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(TOP, "fuzz", "corpus")


def draws(name, count):
    with open(os.path.join(TOP, "data", name), newline="") as f:
        rows = list(csv.DictReader(f))
    return rows[:count]


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for old in glob.glob(os.path.join(folder, "seed-*")):
        os.remove(old)
    for seed in seeds:
        if isinstance(seed, str):
            seed = seed.encode("utf-8")
        digest = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, "seed-" + digest), "wb") as f:
            f.write(seed)


def envelope(errcode, data, msg=""):
    return json.dumps({"errcode": errcode, "msg": msg, "data": data}, ensure_ascii=False,
                      separators=(",", ":"))


DRAWS_2016 = draws("pk10-draws-2016.csv", 60)
DRAWS_2018 = draws("pk10-draws-2018.csv", 60)
NEWEST = DRAWS_2016[-1]


def draw_value(numbers):
    parts = numbers.split(",")
    return int(parts[0]) + int(parts[1])


def newest_line(row, separator="| |"):
    fields = ["pk10", row["period"], row["draw_time"], row["numbers"],
              str(draw_value(row["numbers"])), str(int(row["period"]) + 1), "2016-09-07 01:00:00",
              "2016-09-07 01:05:00"]
    return separator.join(fields)


def table_text(rows):
    return "\r\n".join("|+|".join(["pk10", r["period"], r.get("draw_time", ""), r["numbers"],
                                   str(draw_value(r["numbers"]))]) for r in rows)


def select_draw_reply(rows):
    inner = table_text(rows).replace("\r\n", "\\\\r\\\\n")
    return '{"errcode":"0","msg":"","data":"{\\"data\\":\\"' + inner + '\\"}"}'


INIT_SETTINGS = {"drawurl": "http://127.0.0.1:19200/draw.php",
                 "newphase": "http://127.0.0.1:19200/newphase.php",
                 "advert1": "http://127.0.0.1:19200/advert.html", "advert2": "",
                 "version": "1.41",
                 "proupurl": "http://127.0.0.1:19200/download/pk10-update.exe", "seo": ""}
ENVELOPES = [
    envelope("0", "9F3A"),
    envelope("0", json.dumps(INIT_SETTINGS, ensure_ascii=False, separators=(",", ":"))),
    envelope("0", newest_line(NEWEST)),
    envelope("1005", "", "调用密钥已用过"),
    envelope("9999", "", "服务器访问失败!"),
    envelope(0, None),
    select_draw_reply(DRAWS_2016[:50]),
    '{"errcode":"0","msg":"","data":"\\u8c03\\ud83d\\ude00"}',
    '{"errcode":"0","msg":"tab\\there\\r\\nend\\b\\f","data":[1,2.5e3,true,null,{"a":{}}]}',
]

JSON_SUITE = sorted(glob.glob(os.path.join(TOP, "tests", "data", "JSONTestSuite", "test_parsing",
                                           "[yni]_*.json")))
JSON_SEEDS = []
for path in JSON_SUITE[::12]:
    with open(path, "rb") as f:
        JSON_SEEDS.append(f.read()[:2000])

write("reply_parse", ENVELOPES + JSON_SEEDS)
write("newest_draw_line", [newest_line(r) for r in DRAWS_2016[:5]] +
      ["x| |650| |y| |1,2,3,4,5,6,7,8,9,10| |3| |a| |b| |2017-07-14 10:45:00",
       "pk10| |1| |2| |3", ""])
write("draw_table", [select_draw_reply(DRAWS_2016[:50]), select_draw_reply(DRAWS_2018[:3]),
                     table_text(DRAWS_2016[:10]), select_draw_reply([])])
write("hex_to_bytes", ["", "00ff7f80", "9F3A", "abc", "zz", "0123456789abcdefABCDEF" * 4])
write("service_client_reply", ENVELOPES[:7] + [
    "\\".join([ENVELOPES[1], ENVELOPES[2], select_draw_reply(DRAWS_2016[:50]), "711882"])])
write("set_cookie", [
    "Set-Cookie: PK10SID=" + "a1" * 52 + "; Path=/; HttpOnly\r\n",
    "set-cookie:  old = 1 \r\nSet-Cookie: PK10SID=abc;\r\nSet-Cookie: old=2\r\n",
    "Set-Cookie: =novalue\r\nSet-Cookie: noequals\r\nContent-Length: 4\r\n",
    "HTTP/1.1 200 OK\r\nSet-Cookie: a=b=c; Max-Age=60\r\n\r\n"])
write("parse_date_time", ["2017-07-14 10:45:00", "2017/07/14", "2016-02-29 23:59:59",
                          "2017-02-29 00:00:00", " 2017-7-4T1:2:3 ", "1601-01-01 00:00:00",
                          NEWEST["draw_time"], "9999-12-31 23:59:59"])
write("parse_civil_time", [r["draw_time"] for r in DRAWS_2016[:6]] +
      ["2018-02-30 00:00:00", "0000-01-01 00:00:00", "9999-12-31 23:59:59", "2016-09-06T20:02:00"])
write("version_number", ["1.41", "1.410", "1.5", "2", "abc", "１．５", " +1.5e3", "0x1p3", "nan",
                         "inf", "1,5"])


def csv_text(header, rows, columns, line_end="\n"):
    lines = [header] + [",".join([r[c] if c != "numbers" else '"' + r[c] + '"' for c in columns])
                        for r in rows]
    return line_end.join(lines) + line_end


write("draw_csv", [
    csv_text("period,draw_time,numbers", DRAWS_2016[:30], ["period", "draw_time", "numbers"]),
    csv_text("period,numbers", DRAWS_2018[:30], ["period", "numbers"], "\r\n"),
    "period,numbers\n701882,\"09,07,03\"\n",
    "period,numbers\n-5,\"09,07,03,08,02,01,10,05,06,04\"\n",
    "period,draw_time,numbers\n574350,2016-02-30 20:02:00,\"08,10,01,09,06,07,03,02,05,04\"\n",
    "period,numbers\n99999999999999999999,\"09,07,03,08,02,01,10,05,06,04\"\n"])

title = "澜星PK10平刷冠军单双"
ini = "[" + title + "]\r\n公式期数=2\r\n"
write("settings_file", [
    b"formula\\ 2\\ " + ini.encode("gbk"),
    b"Key\\ \"quoted\"\\ " + ("[other]\r\nkey=1\r\n[" + title + "]\r\n公式期数 = \"1\" \r\n").encode("gbk"),
    b"a\\ b\\ " + ("\ufeff[" + title + "]\n公式期数=3\n").encode("utf-8"),
    b"\\\\ \\ [broken\r\n=\r\n[]\r\n;comment\r\n",
    b"x\\ y\\ "])
write("gbk", [title, title.encode("gbk"), "计划 冠军单双 ①②③ €", b"\x81\x30\x81\x30",
              b"\xa1\xa4\xff\x80", "ascii only", b"\xc3\x28"])

manifest = ("pk10 release manifest 1\nproduct: " + title + "\nversion: 1.42\nsize: 123\nsha256: " +
            "0123456789abcdef" * 4 + "\n")
write("release_manifest", [manifest, manifest.replace("1.42", "1.42 "),
                           manifest.replace("size: 123", "size: 18446744073709551616"),
                           manifest + "signature: " + "ab" * 64 + "\n", "\n"])

token = "0123456789abcdef" * 6 + "01234567"
write("call_key_open", ["", token, token.upper(), token[:-2], "zz" * 52, "PK10SID=" + token])

# The service's requests: the first byte picks the mode (see service_protocol_fuzz.cpp).
write("service_protocol", [
    b"\x00DATA=GETRAND?1500000000", b"\x00DATA=" + b"9f" * 40 + b"\x00" + token.encode(),
    b"\x00DATA=%zz&x", b"\x01{\"rand\":\"12\",\"funname\":\"init\",\"appid\":\"1112\",\"param\":[]}",
    b"\x02init\x001112", b"\x02newestdraw\x001112\x00token", b"\x02select_draw\x001112\x0050",
    b"\x02select_draw\x001112\x00-1", b"\x02select_draw\x001112\x00501", b"\x02unknown\x00999"])
write("request_decoder", [b"\x00" + b"9f" * 30, b"\x01{\"rand\":\"1\",\"funname\":\"init\"}",
                          b"\x02init\x001112", b"\x02select_draw\x001112\x0050",
                          b"\x00DATA=abc&x=%41", b"\x00PK10SID=" + token.encode()])
