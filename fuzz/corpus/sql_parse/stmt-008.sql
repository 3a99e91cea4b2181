CREATE TABLE Tobrask COLLATE Hungarian_ci_as (
