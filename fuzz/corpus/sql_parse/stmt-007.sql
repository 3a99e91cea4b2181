CREATE TABLE Szemely COLLATE Hungarian_ci_as (
