#!/usr/bin/env python3
"""Fails when a Persian word that takes a zero-width non-joiner (U+200C) is written joined in the
programs' own texts: a plural such as فایل‌ها or a verb such as می‌شود written without its U+200C.

    check_persian_text.py [ROOT]      (ROOT: the checkout, default the folder above this script)

Every word is listed once in its right form; the joined form is derived by dropping its non-joiners.
The plural suffix is set apart with a non-joiner even after a letter that never joins (ا د ذ ر ز ژ و),
where it is invisible, so that every plural is written one way.
"""
import os
import re
import sys

ZWNJ = '\u200c'

# Add a word here, written the way it must appear, when a new one turns up joined.
WORDS = """
می‌شود نمی‌شود می‌شوند می‌شوید می‌کند می‌کنید می‌رسد می‌پردازد می‌توان نمی‌توان می‌توانید نمی‌توانید
می‌خواهید می‌باشد نمی‌باشد می‌دهد می‌گیرد می‌ماند می‌آید نمی‌آید می‌کنند می‌گردد
فایل‌ها فایل‌های تب‌ها حساب‌ها حساب‌های تراکنش‌ها تراکنش‌های کمیسیون‌ها کمیسیون‌های کمیسیون‌هایی
مساعده‌ها مساعده‌های تاریخ‌ها ملک‌ها ملک‌های دوره‌ها دوره‌ای برگه‌ها برگه‌های کتاب‌های کاشی‌ها کاشی‌های
پوشه‌ها نسخه‌ها نسخه‌های نتیجه‌ای فرم‌ها شبکه‌ها شبکه‌ای ستون‌ها ردیف‌ها داده‌ها داده‌های جدول‌ها
بخش‌های اعلان‌ها مشتری‌ها مشتری‌های پیامک‌ها پیامک‌های ماهواره‌ای دسته‌بندی‌ها تنظیم‌ها عکس‌ها عکس‌های
تصویرها قالب‌ها قالب‌های گزارش‌ها گزارش‌های پرداخت‌ها پرداخت‌های کاربرها نقشه‌ها لایه‌ها منطقه‌ها
انتخاب‌شده به‌صورت به‌طور تهران‌پارس حق‌العمل حق‌العمله روشن‌تر سریع‌تر کوچک‌تر بزرگ‌تر صفحه‌کلید فعال‌اند
پرداخت‌شده پرداخت‌نشده راه‌اندازی باقی‌مانده آماده‌سازی به‌روزرسان به‌روزرسانی دسته‌بندی پیش‌فرض پیش‌نویس
فاکتور‌ها قرارداد‌ها رویداد‌ها رویداد‌های
کوچک‌سازی پیش‌پرداخت همگام‌سازی بین‌املاکی ذخیره‌سازی پشتیبان‌گیری بازنشانی‌شده
""".split()


# Folders holding the programs' own texts.
FOLDERS = ['frontend/src', 'server', 'shell', 'updater', 'common']
SUFFIXES = ('.cpp', '.h', '.hpp', '.c', '.js', '.mjs', '.ts', '.vue', '.html', '.json', '.md', '.txt')
# The folding tests write joined forms on purpose: they are what people type.
SKIP = ['common/text/tests/']

LETTERS = '\u0600-\u06FF' + ZWNJ


def joined_forms():
    forms = {}
    for word in WORDS:
        forms[word.replace(ZWNJ, '')] = word
    return forms


def scan(root):
    forms = joined_forms()
    pattern = re.compile('(?<![%s])(%s)(?![%s])' % (
        LETTERS, '|'.join(sorted(map(re.escape, forms), key=len, reverse=True)), LETTERS))
    found = []
    for folder in FOLDERS:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d not in ('node_modules', 'dist', 'build', 'test-output'))
            for name in sorted(files):
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root).replace(os.sep, '/')
                if not name.endswith(SUFFIXES) or any(rel.startswith(s) for s in SKIP):
                    continue
                try:
                    with open(path, encoding='utf8') as f:
                        lines = f.read().split('\n')
                except (UnicodeDecodeError, OSError):
                    continue
                for number, line in enumerate(lines, 1):
                    for m in pattern.finditer(line):
                        found.append('%s:%d: "%s" should be "%s"' % (rel, number, m.group(1), forms[m.group(1)]))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = scan(root)
    for line in found:
        print(line)
    if found:
        print('%d Persian word(s) written without their zero-width non-joiner' % len(found))
        return 1
    print('Persian texts: every listed word carries its non-joiner')
    return 0


if __name__ == '__main__':
    sys.exit(main())
