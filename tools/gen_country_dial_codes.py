#!/usr/bin/env python3
"""Writes settings-ui/country-dial-codes.json: one row per country or
territory, [name, iso, calling code(, priority(, area codes))], the name in
English followed by the Chinese name in parentheses. Names come from Debian's
iso-codes (ISO 3166-1 and its zh_CN translation); the calling codes, the
priorities among rows sharing a code and the area codes are kept here.

    python3 tools/gen_country_dial_codes.py > settings-ui/country-dial-codes.json
"""
import gettext
import json
import sys

ORDER = """af al dz as ad ao ai ag ar am aw au at az bs bh bd bb by be bz bj bm bt bo ba bw br io vg bn bg bf bi
kh cm ca cv bq ky cf td cl cn cx cc co km cd cg ck cr ci hr cu cw cy cz dk dj dm do ec eg sv gq er ee et fk fo fj fi
fr gf pf ga gm ge de gh gi gr gl gd gp gu gt gg gn gw gy ht hn hk hu is in id ir iq ie im il it jm jp je jo kz ke ki
xk kw kg la lv lb ls lr ly li lt lu mo mk mg mw my mv ml mt mh mq mr mu yt mx fm md mc mn me ms ma mz mm na nr np nl
nc nz ni ne ng nu nf kp mp no om pk pw ps pa pg py pe ph pl pt pr qa re ro ru rw bl sh kn lc mf pm vc ws sm st sa sn
rs sc sl sg sx sk si sb so za kr ss es lk sd sr sj sz se ch sy tw tj tz th tl tg tk to tt tn tr tm tc tv vi ug ua ae
gb us uy uz vu va ve vn wf eh ye zm zw ax aq bv gs hm pn tf um""".split()

CODES = {
    "af": "93", "al": "355", "dz": "213", "as": "1684", "ad": "376", "ao": "244", "ai": "1264", "ag": "1268",
    "ar": "54", "am": "374", "aw": "297", "au": "61", "at": "43", "az": "994", "bs": "1242", "bh": "973",
    "bd": "880", "bb": "1246", "by": "375", "be": "32", "bz": "501", "bj": "229", "bm": "1441", "bt": "975",
    "bo": "591", "ba": "387", "bw": "267", "br": "55", "io": "246", "vg": "1284", "bn": "673", "bg": "359",
    "bf": "226", "bi": "257", "kh": "855", "cm": "237", "ca": "1", "cv": "238", "bq": "599", "ky": "1345",
    "cf": "236", "td": "235", "cl": "56", "cn": "86", "cx": "61", "cc": "61", "co": "57", "km": "269",
    "cd": "243", "cg": "242", "ck": "682", "cr": "506", "ci": "225", "hr": "385", "cu": "53", "cw": "599",
    "cy": "357", "cz": "420", "dk": "45", "dj": "253", "dm": "1767", "do": "1", "ec": "593", "eg": "20",
    "sv": "503", "gq": "240", "er": "291", "ee": "372", "et": "251", "fk": "500", "fo": "298", "fj": "679",
    "fi": "358", "fr": "33", "gf": "594", "pf": "689", "ga": "241", "gm": "220", "ge": "995", "de": "49",
    "gh": "233", "gi": "350", "gr": "30", "gl": "299", "gd": "1473", "gp": "590", "gu": "1671", "gt": "502",
    "gg": "44", "gn": "224", "gw": "245", "gy": "592", "ht": "509", "hn": "504", "hk": "852", "hu": "36",
    "is": "354", "in": "91", "id": "62", "ir": "98", "iq": "964", "ie": "353", "im": "44", "il": "972",
    "it": "39", "jm": "1", "jp": "81", "je": "44", "jo": "962", "kz": "7", "ke": "254", "ki": "686",
    "xk": "383", "kw": "965", "kg": "996", "la": "856", "lv": "371", "lb": "961", "ls": "266", "lr": "231",
    "ly": "218", "li": "423", "lt": "370", "lu": "352", "mo": "853", "mk": "389", "mg": "261", "mw": "265",
    "my": "60", "mv": "960", "ml": "223", "mt": "356", "mh": "692", "mq": "596", "mr": "222", "mu": "230",
    "yt": "262", "mx": "52", "fm": "691", "md": "373", "mc": "377", "mn": "976", "me": "382", "ms": "1664",
    "ma": "212", "mz": "258", "mm": "95", "na": "264", "nr": "674", "np": "977", "nl": "31", "nc": "687",
    "nz": "64", "ni": "505", "ne": "227", "ng": "234", "nu": "683", "nf": "672", "kp": "850", "mp": "1670",
    "no": "47", "om": "968", "pk": "92", "pw": "680", "ps": "970", "pa": "507", "pg": "675", "py": "595",
    "pe": "51", "ph": "63", "pl": "48", "pt": "351", "pr": "1", "qa": "974", "re": "262", "ro": "40",
    "ru": "7", "rw": "250", "bl": "590", "sh": "290", "kn": "1869", "lc": "1758", "mf": "590", "pm": "508",
    "vc": "1784", "ws": "685", "sm": "378", "st": "239", "sa": "966", "sn": "221", "rs": "381", "sc": "248",
    "sl": "232", "sg": "65", "sx": "1721", "sk": "421", "si": "386", "sb": "677", "so": "252", "za": "27",
    "kr": "82", "ss": "211", "es": "34", "lk": "94", "sd": "249", "sr": "597", "sj": "47", "sz": "268",
    "se": "46", "ch": "41", "sy": "963", "tw": "886", "tj": "992", "tz": "255", "th": "66", "tl": "670",
    "tg": "228", "tk": "690", "to": "676", "tt": "1868", "tn": "216", "tr": "90", "tm": "993", "tc": "1649",
    "tv": "688", "vi": "1340", "ug": "256", "ua": "380", "ae": "971", "gb": "44", "us": "1", "uy": "598",
    "uz": "998", "vu": "678", "va": "39", "ve": "58", "vn": "84", "wf": "681", "eh": "212", "ye": "967",
    "zm": "260", "zw": "263", "ax": "358", "aq": "672", "bv": "47", "gs": "500", "hm": "672", "pn": "64",
    "tf": "262", "um": "1",
}

PRIORITY = {
    "us": 0, "ca": 1, "do": 2, "pr": 3, "jm": 4, "gb": 0, "gg": 1, "im": 2, "je": 3, "au": 0, "cc": 1, "cx": 2,
    "ru": 0, "kz": 1, "it": 0, "va": 1, "fi": 0, "ax": 1, "no": 0, "sj": 1, "ma": 0, "eh": 1, "re": 0, "yt": 1,
    "gp": 0, "bl": 1, "mf": 2, "cw": 0, "bq": 1,
}

AREA_CODES = {
    "ca": "204 226 236 249 250 289 306 343 365 387 403 416 418 431 437 438 450 506 514 519 548 579 581 587 604 "
          "613 639 647 672 705 709 742 778 780 782 807 819 825 867 873 902 905".split(),
    "do": ["809", "829", "849"],
    "pr": ["787", "939"],
    "jm": ["876", "658"],
}

EXTRA_NAMES = {"xk": ("Kosovo", "科索沃")}


def main():
    with open("/usr/share/iso-codes/json/iso_3166-1.json", encoding="utf-8") as f:
        iso = {c["alpha_2"].lower(): c for c in json.load(f)["3166-1"]}
    zh = gettext.translation("iso_3166-1", localedir="/usr/share/locale", languages=["zh_CN"], fallback=True)
    rows = []
    for key in ORDER:
        if key in EXTRA_NAMES:
            en, cn = EXTRA_NAMES[key]
        else:
            entry = iso[key]
            en = entry.get("common_name") or entry["name"]
            cn = zh.gettext(entry["name"])
        row = [f"{en} ({cn})", key, CODES[key]]
        if key in PRIORITY or key in AREA_CODES:
            row.append(PRIORITY.get(key, 0))
        if key in AREA_CODES:
            row.append(AREA_CODES[key])
        rows.append(row)
    assert len(rows) == 250, len(rows)
    sys.stdout.write("[\n" + ",\n".join(json.dumps(r, ensure_ascii=False) for r in rows) + "\n]\n")


if __name__ == "__main__":
    main()
