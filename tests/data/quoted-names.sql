-- base: tiny
-- Tables and columns whose names only work quoted: blanks, quotes, a
-- keyword, a dot, a semicolon with SQL after it, and non-ASCII letters.
CREATE TABLE "odd ""name"" table" ("my col" TEXT, "select" INTEGER, "😀" TEXT);
INSERT INTO "odd ""name"" table" VALUES ('one', 1, 'smile'), ('two', 2, NULL);
CREATE TABLE "a.b" (id INTEGER PRIMARY KEY, "x.y" TEXT);
INSERT INTO "a.b" VALUES (1, 'dotted');
CREATE TABLE "x; DROP TABLE Messages; --" (id INTEGER PRIMARY KEY, "'" TEXT);
INSERT INTO "x; DROP TABLE Messages; --" VALUES (1, 'still here');
CREATE TABLE "Таблица" ("столбец" TEXT);
INSERT INTO "Таблица" VALUES ('значение');
