SELECT ';' -- ;
/* ; */