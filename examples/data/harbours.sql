-- The example data source's table: app/example_setup.sh loads it into example.db beside the
-- registry; examples/www/harbours.html queries it.
CREATE TABLE harbours (name TEXT PRIMARY KEY, country TEXT NOT NULL, founded INTEGER);
INSERT INTO harbours VALUES ('Lisbon', 'Portugal', 1147);
INSERT INTO harbours VALUES ('Genoa', 'Italy', 1099);
INSERT INTO harbours VALUES ('Venice', 'Italy', 697);
INSERT INTO harbours VALUES ('Seville', 'Spain', 1248);
INSERT INTO harbours VALUES ('Bruges', 'Flanders', 1134);
