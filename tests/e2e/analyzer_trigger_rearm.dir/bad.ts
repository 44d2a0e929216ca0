Sample
BOGUS
