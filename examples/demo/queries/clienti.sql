--#-&PROVINCIA TO
-- Clienti di una provincia: il valore proposto si cambia nella finestra dei parametri.
SELECT ID_CLIENTE, RAGIONE_SOCIALE, CITTA, PROVINCIA, FIDO, DATA_INS
  FROM CLIENTI
 WHERE PROVINCIA = &PROVINCIA
 ORDER BY RAGIONE_SOCIALE;
