SELECT * FROM Nincs; SELECT * FROM Sincs;
.tables
