#!/usr/bin/python3
"""The corpus of the search quality benchmark (bench_search_quality), made
from real text of Debian packages that nobody here wrote:

  ja  manpages-ja     Japanese manual pages, cut at their sections
  zh  manpages-zh     Chinese manual pages, cut at their sections
  ko  debian-faq-ko   the Debian FAQ in Korean, cut at its questions

Each section is one page: its title is the manual page's name with the
section's heading (for the NAME section, the one-line description), its body
the section's text. A query is two content words of a heading, typed with a
space between them, found by a real segmenter (MeCab with IPADIC for
Japanese, jieba for Chinese; Korean headings are spaced already, and their
words ending in a verb's question form are left out); of a heading's content
words, the two that the fewest sections of its language hold are asked (the
words a person looking for that section would type), in heading order. The
expected hit is the section itself. Headings that several sections share are
not asked.

MeCab and jieba only choose the queries here; Moorlet never uses them.

usage: make_corpus.py OUT.json [QUERIES_PER_LANGUAGE]
"""

import glob
import gzip
import json
import random
import re
import subprocess
import sys

import jieba

CJK = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]")


def roff_text(line):
    line = re.sub(r"\\f(\(..|\[[^]]*\]|.)", "", line)
    line = re.sub(r"\\\*(\(..|\[[^]]*\]|.)", "", line)
    line = re.sub(r"\\\(..", " ", line)
    line = line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\").replace("\\ ", " ")
    line = re.sub(r"\\[/,|^%]", "", line)
    return line.replace('"', "").strip()


def man_sections(path):
    """(page name, [(heading, text)]) of a manual page's source."""
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    name = re.sub(r"\.gz$", "", path.split("/")[-1])
    sections, heading, text = [], None, []
    for line in lines:
        if line.startswith(".\\\"") or line.startswith("'\\\""):
            continue
        m = re.match(r"^\.(SH|SS)\s*(.*)$", line)
        if m:
            if heading is not None:
                sections.append((heading, " ".join(t for t in text if t)))
            heading, text = roff_text(m.group(2)), []
            continue
        if line.startswith("."):
            m = re.match(r"^\.(B|I|BR|BI|IR|RB|IB|RI|SM|SB|IP|TP)\s+(.*)$", line)
            if m:
                text.append(roff_text(m.group(2)))
            continue
        text.append(roff_text(line))
    if heading is not None:
        sections.append((heading, " ".join(t for t in text if t)))
    return name, sections


def mecab_words(text):
    out = subprocess.run(["mecab"], input=text, capture_output=True, text=True).stdout
    words = []
    for row in out.splitlines():
        if row == "EOS" or "\t" not in row:
            continue
        surface, features = row.split("\t", 1)
        pos = features.split(",")
        if pos[0] == "名詞" and pos[1] not in ("非自立", "代名詞", "数", "接尾"):
            words.append(surface)
        elif pos[0] in ("動詞", "形容詞") and pos[1] == "自立":
            words.append(surface)
    return words


def jieba_words(text):
    return [w for w in jieba.cut(text) if w.strip()]


def korean_words(text):
    words = [re.sub(r"^[\W_]+|[\W_]+$", "", w) for w in text.split()]
    return [w for w in words if not w.endswith("요") and not w.endswith("까")]


def content_pair(words, sections_holding):
    """The two rarest distinct content words holding CJK, in heading order."""
    kept = []
    for w in words:
        if len(w) >= 2 and CJK.search(w) and w not in kept:
            kept.append(w)
    if len(kept) < 2:
        return None
    rarest = sorted(range(len(kept)), key=lambda i: (sections_holding(kept[i]), i))[:2]
    return [kept[i] for i in sorted(rarest)]


def manual_docs(lang, folder):
    docs = []
    for path in sorted(glob.glob(folder + "/man*/*.gz")):
        try:
            name, sections = man_sections(path)
        except (OSError, EOFError):
            continue
        for heading, text in sections:
            if not text:
                continue
            ask = heading
            if heading in ("名前", "名称", "NAME") and " - " in text:
                ask = text.split(" - ", 1)[1]
            docs.append({"lang": lang, "title": name + " " + heading, "body": text, "ask": ask})
    return docs


def faq_docs():
    with gzip.open("/usr/share/doc/debian/FAQ/debian-faq.ko.txt.gz", "rt", encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("1.1. ") and i > 200)
    docs, heading, text = [], None, []
    for line in lines[start:]:
        m = re.match(r"^(\d+(\.\d+)+)\. (.*)$", line)
        if m:
            if heading:
                docs.append({"lang": "ko", "title": heading, "body": " ".join(text), "ask": heading})
            heading, text = m.group(3).strip(), []
        elif heading and text == [] and line.strip() and not line.startswith("  "):
            heading += line.strip()  # a heading carried on to a second line
        else:
            text.append(line.strip())
    if heading:
        docs.append({"lang": "ko", "title": heading, "body": " ".join(text), "ask": heading})
    return docs


def main():
    out = sys.argv[1]
    per_language = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    segmenters = {"ja": mecab_words, "zh": jieba_words, "ko": korean_words}
    docs = manual_docs("ja", "/usr/share/man/ja") + manual_docs("zh", "/usr/share/man/zh_CN") + faq_docs()
    queries = []
    rng = random.Random(27)
    for lang, segment in segmenters.items():
        mine = [i for i, d in enumerate(docs) if d["lang"] == lang]
        texts = [(docs[i]["title"] + " " + docs[i]["body"]).lower() for i in mine]
        counts = {}

        def sections_holding(word):
            if word not in counts:
                counts[word] = sum(word in t for t in texts)
            return counts[word]

        asked = {}
        for i in mine:
            asked.setdefault(docs[i]["ask"], []).append(i)
        candidates = []
        for ask, ids in asked.items():
            if len(ids) != 1:
                continue
            pair = content_pair(segment(ask), sections_holding)
            if pair:
                candidates.append({"lang": lang, "q": " ".join(pair), "doc": ids[0]})
        rng.shuffle(candidates)
        queries += sorted(candidates[:per_language], key=lambda q: q["doc"])
    for d in docs:
        del d["ask"]
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"docs": docs, "queries": queries}, f, ensure_ascii=False)
    for lang in segmenters:
        print(lang, sum(d["lang"] == lang for d in docs), "pages,",
              sum(q["lang"] == lang for q in queries), "queries")


if __name__ == "__main__":
    main()
