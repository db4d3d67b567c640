// The clinical defaults: 78 rows in a fixed order, each with its unit, the
// citation keys of the works behind it and its description for clinicians.
#include "qva_algo/evidence.hpp"

namespace qva_algo::evidence {

namespace {

// Each R_ array feeds the PARAMS row whose key follows the prefix, and must be declared before the
// table. As namespace-scope constants they live as long as the program, so a row can refer to them
// without owning them. The limit here is 0.25 mm per aligner: a 2 mm movement takes at least
// eight.
constexpr std::string_view R_step_linear[] = {"kravitz2009", "simon2014", "rossini2015", "papadimitriou2018"};
// Same 0.25 mm as step_linear, but a row of its own, so vertical movement can be tightened without
// slowing the others.
constexpr std::string_view R_step_vertical[] = {"kravitz2009", "rossini2015"};
// For incisors and molars, 2.0 degrees per aligner: a rotation of 9 degrees takes at least five.
constexpr std::string_view R_step_rotation[] = {"simon2014", "kravitz2008"};
// Same works as R_step_rotation but a separate limit, 1.5 degrees for round crowns: 9 degrees then
// take six aligners instead of five.
constexpr std::string_view R_step_rotation_round[] = {"simon2014", "kravitz2008"};
// Torque and tip have their own limit of 1.0 degree, half the rotation step of incisors and
// molars.
constexpr std::string_view R_step_angular[] = {"simon2014", "rossini2015"};
// This cap applies to the sum of movements at any crown point. A shift of 0.25 mm plus a rotation
// that carries a cusp 0.1 mm the same way makes 0.35 mm, over the 0.33 limit even though each part
// is within its own.
constexpr std::string_view R_max_crown_step[] = {"simon2014", "galanlopez2019"};
// This row and overcorrection are the two whose value is a map instead of a single number.
constexpr std::string_view R_perio_step[] = {"tonetti2018"};
// HEALTHY repeats the 0.25 mm of step_linear, so keep the two in step. The values shrink with the
// stage: 1 mm takes at least 4, 6, 7 and 10 aligners from first to last. The keys are plain text
// and nothing here checks their spelling.
constexpr MapEntry M_perio_step[] = {{"HEALTHY", 0.25}, {"STAGE1", 0.18}, {"STAGE2", 0.15}, {"STAGE3", 0.1}};
// A whole number of days per aligner: 20 aligners at 14 days make 280 days.
constexpr std::string_view R_interval_days[] = {"alnadawi2021", "kravitz2009", "haouili2020"};
// One work is still given as an array, because the row takes a list. The value is hours per day,
// so 22 leaves two hours without the aligner.
constexpr std::string_view R_wear_hours[] = {"weir2017"};
// A share without unit: at 0.5 the next tooth starts once the one before is halfway, so after 1 mm
// of a 2 mm movement.
constexpr std::string_view R_seq_overlap[] = {"ravera2016", "simon2014"};
// Overlap accepted between neighbours while staging: 0.08 mm passes, 0.12 mm does not.
constexpr std::string_view R_collision_tol[] = {"ender2013", "ender2016", "mangano2017"};
// The limit is per side, so 2.0 mm allows up to 4 mm across the arch.
constexpr std::string_view R_expansion_upper[] = {"houle2017", "zhou2020", "galanlopez2019"};
// The lower arch has two expansion rows, since its posterior teeth may move 2.0 mm per side while
// its canines have a limit of their own.
constexpr std::string_view R_expansion_lower_posterior[] = {"houle2017"};
// The value 0.0 is a real limit, no widening between the lower canines, and must not be read as
// unset.
constexpr std::string_view R_expansion_lower_canine[] = {"burke1998"};
// The row counts about 2 mm of space for each millimetre of advancement, so its 1.0 mm limit
// yields about 2 mm.
constexpr std::string_view R_advance_incisors[] = {"proffit2013", "little1975", "rossini2015", "papadimitriou2018", "haouili2020"};
// Retraction has its own limit of 2.0 mm, twice that of advancement, so the two directions cannot
// share one symmetric bound.
constexpr std::string_view R_retract_incisors[] = {"proffit2013"};
// Counted per surface. A contact has two, so 0.25 mm on each makes 0.5 mm at the site.
constexpr std::string_view R_ipr_surface[] = {"sheridan1985", "zachrisson2007"};
// A second bound beside ipr_surface, relative to the enamel: at 0.4 mm of enamel half is 0.2 mm,
// which is tighter than the fixed 0.25 mm.
constexpr std::string_view R_ipr_enamel_fraction[] = {"sheridan1985", "stroud1998"};
// Counted per site, unlike ipr_surface: 0.1 mm on each of the two faces already reaches the 0.2 mm
// warning level.
constexpr std::string_view R_ipr_site_warning[] = {"zachrisson2007"};
// The row speaks of a discrepancy beyond the value, so exactly 8.0 mm is not yet over it.
constexpr std::string_view R_extraction_threshold[] = {"proffit2013"};
// Per side and for the whole treatment: 2.0 mm at step_linear's 0.25 mm takes at least eight
// aligners for one tooth.
constexpr std::string_view R_distal_predictable[] = {"ravera2016", "simon2014"};
// Bounds the whole automatic vertical correction, while step_vertical bounds one aligner: 1.0 mm
// at 0.25 mm takes at least four.
constexpr std::string_view R_vertical_auto_max[] = {"kravitz2009", "rossini2015", "haouili2020"};
constexpr std::string_view R_overcorrection[] = {"haouili2020"};
// One value per kind of movement and no unit. Tip and torque differ here (0.145 and 0.205)
// although they share the step_angular limit, so they need separate lookups.
constexpr MapEntry M_overcorrection[] = {{"torque", 0.205}, {"tip", 0.145}, {"rotation", 0.284}, {"extrusion", 0.117}, {"intrusion", 0.22}};
// The 0.5 mm threshold equals two full steps of step_linear, so a tooth one step behind still
// counts as on track.
constexpr std::string_view R_tracking_linear[] = {"grunheid2017", "haouili2020"};
// At 2.0 degrees the threshold equals one step of step_rotation or two of step_angular.
constexpr std::string_view R_tracking_angular[] = {"grunheid2017", "haouili2020"};
// A speed factor for teeth that lag behind: 0.75 turns a step of 2.0 degrees into 1.5.
constexpr std::string_view R_lag_speed[] = {"simon2014"};
// A fraction of the alveolar height measured from the crest, not a length: 10 mm of height puts
// the centre 4.2 mm from the crest.
constexpr std::string_view R_cres_ratio[] = {"smith1984"};
// Measured from the same gum margin as neck_depth: 2.73 minus 1.66 leaves 1.07 mm between the
// rebuilt neck and the bone crest, so neck_depth has to stay the smaller one.
constexpr std::string_view R_margin_to_crest[] = {"gargiulo1961"};
// The sum of the two parts named in the row, 0.69 and 0.97, which gives 1.66 mm. Change the parts
// and the total together.
constexpr std::string_view R_neck_depth[] = {"gargiulo1961"};
// Measured from the gum margin, whereas trim_equator_offset starts at the widest line of the
// tooth; the two lengths cannot be swapped.
constexpr std::string_view R_trim_extension[] = {"cowley2012", "elkholy2016", "iliadi2019", "jindal2019"};
// By the row's cube rule, going from 0.5 to 1.0 mm makes the shell about 2 x 2 x 2 = 8 times
// stiffer, so small changes here weigh heavily.
constexpr std::string_view R_shell_thickness[] = {"hahn2009", "kohda2013", "ryu2018", "jindal2019", "edelmann2020", "elkholy2016", "lombardo2017", "iliadi2019", "tartaglia2021"};
// The value is signed: 0 is on the equator, positive goes toward the gum into the undercut,
// negative toward the biting surface. Dropping the sign or treating 0 as missing changes the trim
// line.
constexpr std::string_view R_trim_equator_offset[] = {"cowley2012", "carr2016", "phoenix2008", "jindal2019", "iliadi2019", "kohda2013", "hahn2009", "lombardo2017"};
// A design limit by the row's own account; the works support the method, not the figure of 30
// degrees. It applies to incisors and canines.
constexpr std::string_view R_insertion_tilt_anterior[] = {"carr2016", "phoenix2008"};
// Premolars and molars get 10 degrees, a third of the front limit, because they guide the aligner
// into place.
constexpr std::string_view R_insertion_tilt_posterior[] = {"carr2016", "phoenix2008"};
// Works together with the two limits above: a canine at 30 degrees beside a premolar at 10, tilted
// the same way, differs by 20 and breaks this 10 degree bound although each tooth is within its
// own.
constexpr std::string_view R_insertion_tilt_neighbour[] = {"carr2016", "phoenix2008"};
// Belongs to the mode with one axis for the whole arch. Its 20 degrees lie between the front and
// back limits of the per-tooth mode.
constexpr std::string_view R_insertion_tilt_common[] = {"carr2016", "phoenix2008"};
// Params::defaults looks this row up by its key. If the key were renamed there alone, the fallback
// 2.5 in that function would take over without any error.
constexpr std::string_view R_occlusion_overjet[] = {"proffit2013"};
// Also read by Params::defaults. It equals the overjet's 2.5 mm but describes the molars front to
// back, so the two can be changed independently.
constexpr std::string_view R_occlusion_class_i[] = {"andrews1972", "casko1998", "proffit2013"};
// A change of bite height during treatment, not a distance at one moment; beyond 0.5 mm it is
// flagged.
constexpr std::string_view R_occlusion_bite_warn[] = {"casko1998"};
// Judges one point at a time, whereas the rms rows below judge the whole overlapping surface.
constexpr std::string_view R_bite_inlier[] = {"ender2013", "besl1992", "rusinkiewicz2001"};
// Together with bite_rms_max this makes three bands: up to 0.10 mm good, between 0.10 and 0.15 to
// be checked, above that refused. A bite at 0.12 falls in the middle.
constexpr std::string_view R_bite_rms_good[] = {"ender2013", "ender2016", "mangano2017"};
// The limit of 0.15 lies between the values quoted in the row, about 0.02 mm for the right bite
// and from 0.16 mm for another patient's. Raising it past 0.16 would let some wrong bites in.
constexpr std::string_view R_bite_rms_max[] = {"benhamadou2022", "besl1992"};
// A minimum, so lower is worse: a share of 0.6 is refused. The 0.7 lies between the quoted 0.51 of
// the best wrong bite and 0.999 of a right one.
constexpr std::string_view R_bite_coherence[] = {"rusinkiewicz2001"};
// The hard floor: one overlapping tooth in either arch is refused, two are enough.
constexpr std::string_view R_bite_min_teeth[] = {"ender2016", "mangano2017"};
// Advice only, above the floor of bite_min_teeth: a scan with three teeth is accepted but falls
// short of the recommended four.
constexpr std::string_view R_bite_teeth[] = {"ender2013", "ender2016", "mangano2017"};
// The row's 12 x 15 mm make 180 mm2 for both arches together, hence 90 for each.
constexpr std::string_view R_bite_min_area[] = {"ender2016"};
// Decides whether a tooth counts at all. Two teeth at 8 mm2 satisfy bite_min_teeth but give just
// 16 mm2, so bite_min_area remains a separate condition.
constexpr std::string_view R_bite_tooth_area[] = {"ender2016"};
constexpr std::string_view R_bite_penetration_max[] = {"ender2016", "mangano2017"};
// The lower level. Passing 0.1 mm does not refuse the bite, and the correction it suggests is
// optional.
constexpr std::string_view R_bite_penetration_warn[] = {"ender2013", "ender2016", "mangano2017"};
constexpr std::string_view R_bite_gap_warn[] = {"ender2013", "ender2016", "mangano2017"};
// Compares the relations found from the right and left bites with each other, so it has a meaning
// only when both were recorded.
constexpr std::string_view R_bite_agreement[] = {"ender2013", "ender2016", "chen1992"};
// The same 0.1 mm by which arch_contacts marks a tooth as touching. That function holds the number
// as a literal, so the two have to change together.
constexpr std::string_view R_contact_map_contact[] = {"casko1998", "andrews1972", "proffit2013"};
// A weight without unit, so it does not scale with the mesh size.
constexpr std::string_view R_rw_eta_convex[] = {"lai2008"};
constexpr std::string_view R_rw_sigma[] = {"grady2006"};
// The value is a whole number of faces, stored as an integer and not as a real like the two rw
// rows before it.
constexpr std::string_view R_rw_faces[] = {"lai2008"};

}  // namespace

// Of the 78 rows, 55 name a citation array and end in false; the other 23 pass {} and end in true.
// C++ has no arrays of length zero, so a row that loses its last citation must switch to {}. The
// size is part of the type, and a row added without raising 78 does not compile. Keys are looked
// up as text, for example by Params::defaults, so renaming one means changing its readers too.
const std::array<Param, 78> PARAMS{{
    {"step_linear", ParamValue::real(0.25), "mm", R_step_linear,
     "Traslazione massima per allineatore (mesiodistale, vestibololinguale)",
     false},
    {"step_vertical", ParamValue::real(0.25), "mm", R_step_vertical,
     "Intrusione/estrusione massima per allineatore (movimenti lineari)",
     false},
    {"step_rotation", ParamValue::real(2.0), "deg", R_step_rotation,
     "Rotazione massima per allineatore (incisivi e molari)",
     false},
    {"step_rotation_round", ParamValue::real(1.5), "deg", R_step_rotation_round,
     "Rotazione massima per allineatore per denti a corona tonda (canini, premolari): sopra 1,5 gradi l'accuratezza scende dal 41,8% al 23,2%",
     false},
    {"step_angular", ParamValue::real(1.0), "deg", R_step_angular,
     "Torque e tip (movimenti angolari) massimi per allineatore",
     false},
    {"max_crown_step", ParamValue::real(0.33), "mm", R_max_crown_step,
     "Spostamento massimo di qualsiasi punto della corona per allineatore (limite complessivo, intervallo suggerito 0,25-0,33 mm)",
     false},
    {"perio_step", ParamValue::map(M_perio_step), "mm", R_perio_step,
     "Passo lineare per condizione parodontale (sano, stadio I, II, III)",
     false},
    {"interval_days", ParamValue::integer(14), "days", R_interval_days,
     "Giorni per allineatore",
     false},
    {"wear_hours", ParamValue::integer(22), "h/day", R_wear_hours,
     "Ore di utilizzo giornaliero richieste",
     false},
    {"seq_overlap", ParamValue::real(0.5), "", R_seq_overlap,
     "Distalizzazione sequenziale 1/2: il dente successivo parte a meta movimento del precedente",
     false},
    {"collision_tol", ParamValue::real(0.1), "mm", R_collision_tol,
     "Sovrapposizione tollerata tra denti adiacenti durante lo staging",
     false},
    {"expansion_upper", ParamValue::real(2.0), "mm/side", R_expansion_upper,
     "Espansione massima per lato (arcata superiore)",
     false},
    {"expansion_lower_posterior", ParamValue::real(2.0), "mm/side", R_expansion_lower_posterior,
     "Espansione massima per lato dei settori posteriori inferiori",
     false},
    {"expansion_lower_canine", ParamValue::real(0.0), "mm/side", R_expansion_lower_canine,
     "Espansione intercanina inferiore (tende a recidivare)",
     false},
    {"advance_incisors", ParamValue::real(1.0), "mm", R_advance_incisors,
     "Avanzamento massimo degli incisivi (1 mm circa = 2 mm di spazio)",
     false},
    {"retract_incisors", ParamValue::real(2.0), "mm", R_retract_incisors,
     "Retrazione massima degli incisivi per chiudere diastemi",
     false},
    {"ipr_surface", ParamValue::real(0.25), "mm", R_ipr_surface,
     "IPR massima per superficie prossimale",
     false},
    {"ipr_enamel_fraction", ParamValue::real(0.5), "", R_ipr_enamel_fraction,
     "Frazione massima dello spessore dello smalto rimovibile",
     false},
    {"ipr_site_warning", ParamValue::real(0.2), "mm", R_ipr_site_warning,
     "Soglia di avviso per IPR in un singolo sito",
     false},
    {"extraction_threshold", ParamValue::real(8.0), "mm", R_extraction_threshold,
     "Discrepanza oltre la quale l'estrazione e indicata",
     false},
    {"distal_predictable", ParamValue::real(2.0), "mm", R_distal_predictable,
     "Distalizzazione molare prevedibile per lato",
     false},
    {"vertical_auto_max", ParamValue::real(1.0), "mm", R_vertical_auto_max,
     "Correzione verticale automatica massima (movimenti verticali poco prevedibili)",
     false},
    {"cons_line_sigma", ParamValue::real(5.0), "mm", {},
     "Lisciatura della linea d'arcata dalle cuspidi reali (scala lungo l'arcata): piu piccola segue di piu i singoli denti",
     true},
    {"cons_normal_tol", ParamValue::real(0.1), "mm", {},
     "Un dente le cui cuspidi distano meno di cosi dalla linea d'arcata non ci viene portato (sotto la precisione di un allineatore)",
     true},
    {"cons_rot_tol", ParamValue::real(1.0), "gradi", {},
     "Rotazione sotto la quale un dente non viene derotato",
     true},
    {"cons_pos_tol", ParamValue::real(0.1), "mm", {},
     "Spostamento lungo l'arcata sotto il quale un dente resta fermo",
     true},
    {"cons_contact_tol", ParamValue::real(0.15), "mm", {},
     "Sovrapposizione tra denti vicini lasciata com'e (contatto stretto o rumore della scansione); oltre e affollamento",
     true},
    {"cons_incisor_weight", ParamValue::real(4.0), "", {},
     "Peso degli incisivi centrali nella ridistribuzione dello spazio (la linea mediana si sposta il meno possibile)",
     true},
    {"cons_post_normal_tol", ParamValue::real(0.3), "mm", {},
     "Premolari e molari: distanza delle cuspidi dalla linea d'arcata sotto la quale il dente resta in posizione (la valutazione non lo sposta sulla linea)",
     true},
    {"cons_post_rot_tol", ParamValue::real(5.0), "gradi", {},
     "Premolari e molari: rotazione rispetto alla linea d'arcata sotto la quale il dente resta in posizione (non viene derotato)",
     true},
    {"cons_level_tol", ParamValue::real(0.5), "mm", {},
     "Gradino verticale tollerato tra un dente e la quota dei vicini: sotto il dente resta alla sua altezza, oltre si corregge solo l'eccesso (il dente al bordo della tolleranza, non sulla linea: movimenti verticali poco prevedibili, differenze naturali tra i denti)",
     true},
    {"stamp_height", ParamValue::real(0.7), "mm", {},
     "Altezza dei caratteri della scritta (numero e data) dentro l'allineatore: piccola, i tratti restano di 2-4 volte la precisione della stampante (0,02-0,05 mm)",
     true},
    {"stamp_depth", ParamValue::real(0.08), "mm", {},
     "Profondita della scritta incisa nel guscio dal lato del dente (sul modello per termoformatura: altezza del rilievo)",
     true},
    {"stamp_min_wall", ParamValue::real(0.35), "mm", {},
     "Parete minima del guscio che resta sotto la scritta: dove la parete e piu sottile la scritta non viene incisa",
     true},
    {"overcorrection", ParamValue::map(M_overcorrection), "", R_overcorrection,
     "Ipercorrezione per tipo di movimento",
     false},
    {"tracking_linear", ParamValue::real(0.5), "mm", R_tracking_linear,
     "Scostamento lineare oltre il quale il dente non e in pari con il piano",
     false},
    {"tracking_angular", ParamValue::real(2.0), "deg", R_tracking_angular,
     "Scostamento angolare oltre il quale il dente non e in pari con il piano",
     false},
    {"lag_speed", ParamValue::real(0.75), "", R_lag_speed,
     "Velocita dei denti non in pari nei nuovi allineatori (staging piu lento = efficacia maggiore: 41,8% sotto 1,5 gradi/allineatore vs 23,2% sopra)",
     false},
    {"cres_ratio", ParamValue::real(0.42), "", R_cres_ratio,
     "Centro di resistenza: frazione dell'altezza alveolare dalla cresta",
     false},
    {"margin_to_crest", ParamValue::real(2.73), "mm", R_margin_to_crest,
     "Distanza margine gengivale - cresta alveolare",
     false},
    {"neck_depth", ParamValue::real(1.66), "mm", R_neck_depth,
     "Colletto del dente ricostruito sotto il margine gengivale (solco 0,69 + attacco epiteliale 0,97 mm)",
     false},
    {"trim_extension", ParamValue::real(2.0), "mm", R_trim_extension,
     "Estensione del bordo oltre il margine gengivale",
     false},
    {"shell_thickness", ParamValue::real(1.0), "mm", R_shell_thickness,
     "Spessore di progetto del guscio (stampa diretta): 1,0 mm (fino al 2026-10-14 0,5 mm), come i fogli termoformati degli studi, da 0,75-1,0 mm. A parita di materiale la forza cresce con lo spessore e la rigidezza a flessione circa con il cubo (spessore doppio, circa 8 volte piu rigido); lo stampato puo risultare fino a circa 0,27 mm piu spesso del progetto",
     false},
    {"trim_equator_offset", ParamValue::real(0.0), "mm", R_trim_equator_offset,
     "Bordo dell'allineatore rispetto all'equatore del dente (linea di massima convessita lungo la via di inserzione del dente): 0 = sull'equatore, nessun sottosquadro impegnato, inserimento e rimozione senza forzare; positivo = oltre l'equatore verso la gengiva (nel sottosquadro: piu ritenzione, inserimento piu difficile; dove l'equatore e sul margine gengivale il bordo resta sul margine); negativo = verso occlusale, al massimo fino a 1 mm dalla cima della corona. Lo spostamento vale su tutto il giro del dente: verso occlusale il bordo sale di quasi tutto il valore anche sul lato palatale o linguale; verso la gengiva scende fino al valore solo dove la gengiva sotto l'equatore lascia spazio, perche il guscio non copre mai la gengiva: dove e subito sotto (spesso premolari e molari inferiori, lato linguale, palato) scende poco o nulla (con +0,5 mm, sulle arcate reali di prova, il bordo finisce tra circa 0,2 mm sopra e 0,5 mm oltre l'equatore, mediana dei lati vestibolare e linguale di ogni dente; su premolari e molari spesso resta fermo all'equatore) e il pannello elenca i denti dove l'offset resta limitato; tra i denti il bordo resta dove serve per la giunzione. I bordi estesi oltre il margine gengivale sono i piu ritentivi: con il bordo all'equatore la ritenzione dipende dagli attachment",
     false},
    {"insertion_tilt_anterior", ParamValue::real(30.0), "deg", R_insertion_tilt_anterior,
     "Asse di ogni dente: inclinazione massima dell'asse di inserzione di un incisivo o canino rispetto all'asse dell'arcata. Come sul parallelometro l'asse si inclina solo dove lascia meno corona in sottosquadro (incisivi proinclinati); limite di progetto, gli studi non danno un valore. Con incisivi proinclinati il guscio non ha un'unica via rigida e per toglierlo deve flettere: il pannello lo segnala e propone l'asse comune",
     false},
    {"insertion_tilt_posterior", ParamValue::real(10.0), "deg", R_insertion_tilt_posterior,
     "Asse di ogni dente: inclinazione massima dell'asse di inserzione di un premolare o molare (i denti posteriori guidano l'inserzione dell'allineatore); limite di progetto",
     false},
    {"insertion_tilt_neighbour", ParamValue::real(10.0), "deg", R_insertion_tilt_neighbour,
     "Asse di ogni dente: differenza massima tra gli assi di inserzione di due denti vicini. L'allineatore e un pezzo unico: assi molto diversi tra denti vicini lo costringono a flettersi tra loro e lo bloccano se tolto in un solo movimento; limite di progetto",
     false},
    {"insertion_tilt_common", ParamValue::real(20.0), "deg", R_insertion_tilt_common,
     "Asse comune ottimizzato: inclinazione massima dell'unico asse rigido dell'arcata rispetto alla perpendicolare al piano occlusale. Il parallelometro inclina il modello per ridurre i sottosquadri di tutti i denti ma avverte contro inclinazioni estreme; limite di progetto. Quando l'asse arriva al limite il pannello lo segnala: gli incisivi inclinati restano meno coperti che con l'asse di ogni dente",
     false},
    {"occlusion_overjet", ParamValue::real(2.5), "mm", R_occlusion_overjet,
     "Overjet della posizione di partenza (incisivi superiori davanti agli inferiori)",
     false},
    {"occlusion_class_i", ParamValue::real(2.5), "mm", R_occlusion_class_i,
     "Primo molare superiore distale all'inferiore (classe I: cuspide mesiovestibolare nel solco vestibolare)",
     false},
    {"occlusion_bite_warn", ParamValue::real(0.5), "mm", R_occlusion_bite_warn,
     "Variazione verticale del morso durante il trattamento oltre la quale si segnala un precontatto da verificare (ABO-OGS: contatti occlusali 0,5-1 mm = 1 punto)",
     false},
    {"occlusal_thickness", ParamValue::real(0.75), "mm", {},
     "Spessore della parete sulle superfici occlusali quando e scelto a mano (le pareti assiali restano dello spessore del guscio): come i fogli da 0,75 mm",
     true},
    {"occlusal_min_thickness", ParamValue::real(0.5), "mm", {},
     "Spessore occlusale minimo (calcolo automatico e molatura non scendono sotto): resistenza a masticazione e stampa",
     true},
    {"bite_opening_target", ParamValue::real(1.5), "mm", {},
     "Apertura del morso ai primi molari causata dagli allineatori indossati che lo spessore occlusale automatico non supera (entro lo spazio libero di riposo di 2-4 mm, per limitare l'effetto bite-block sui posteriori)",
     true},
    {"hinge_posterior", ParamValue::real(78.0), "mm", {},
     "Distanza dell'asse cerniera dei condili dietro il punto incisivo inferiore, lungo il piano occlusale (triangolo di Bonwill di 100 mm, angolo di Balkwill 26 gradi)",
     true},
    {"hinge_height", ParamValue::real(38.0), "mm", {},
     "Altezza dell'asse cerniera dei condili sopra il piano occlusale (triangolo di Bonwill di 100 mm, angolo di Balkwill 26 gradi)",
     true},
    {"equilibrate_teeth_per_side", ParamValue::integer(2), "denti", {},
     "Denti in contatto per lato a cui si ferma l'equilibratura (contatti bilaterali simultanei)",
     true},
    {"equilibrate_max", ParamValue::real(0.3), "mm", {},
     "Molatura massima di ciascun allineatore nell'equilibratura",
     true},
    {"ramp_width", ParamValue::real(3.0), "mm", {},
     "Larghezza di una rampa nuova (lungo il dente)",
     true},
    {"ramp_depth", ParamValue::real(2.0), "mm", {},
     "Profondita di una rampa nuova (verso la gengiva)",
     true},
    {"ramp_height", ParamValue::real(1.5), "mm", {},
     "Altezza di una rampa nuova sulla superficie dell'allineatore: l'apertura posteriore che da nel morso profondo",
     true},
    {"ramp_overbite_min", ParamValue::real(4.0), "mm", {},
     "Overbite degli incisivi oltre il quale le rampe anteriori sono proposte (morso profondo)",
     true},
    {"bite_inlier", ParamValue::real(0.1), "mm", R_bite_inlier,
     "Distanza entro cui un punto del morso giace sulla superficie dell'arcata (2-3 volte la precisione della registrazione con scanner intraorale, 20-47 micrometri)",
     false},
    {"bite_rms_good", ParamValue::real(0.1), "mm", R_bite_rms_good,
     "Scarto RMS delle superfici sovrapposte di una registrazione buona (attesi 20-50 micrometri; oltre 0,10 mm da verificare)",
     false},
    {"bite_rms_max", ParamValue::real(0.15), "mm", R_bite_rms_max,
     "Scarto RMS oltre il quale il morso non combacia con l'arcata e viene rifiutato (misurato su 4 pazienti Teeth3DS+: morso giusto 0,021-0,022 mm, morso di un altro paziente 0,16-0,24 mm in 24 prove)",
     false},
    {"bite_coherence", ParamValue::real(0.7), "", R_bite_coherence,
     "Quota minima delle superfici affacciate (entro 0,5 mm) che coincidono entro la tolleranza (misurata: morso giusto 0,999-1,0, morso di un altro paziente 0,26-0,51)",
     false},
    {"bite_min_teeth", ParamValue::integer(2), "denti", R_bite_min_teeth,
     "Denti di ogni arcata che devono sovrapporsi al morso (sotto: rifiutato)",
     false},
    {"bite_teeth", ParamValue::integer(4), "denti", R_bite_teeth,
     "Denti consigliati in ogni scansione del morso (per lato)",
     false},
    {"bite_min_area", ParamValue::real(90.0), "mm2", R_bite_min_area,
     "Superficie sovrapposta minima di ogni arcata (registro minimo efficace 12 x 15 mm per le due arcate insieme)",
     false},
    {"bite_tooth_area", ParamValue::real(8.0), "mm2", R_bite_tooth_area,
     "Superficie sovrapposta perche un dente conti nel morso (circa 1/6 della faccia vestibolare di un premolare)",
     false},
    {"bite_penetration_max", ParamValue::real(1.0), "mm", R_bite_penetration_max,
     "Compenetrazione oltre la quale la relazione registrata non e plausibile (oltre il doppio della distorsione massima riportata, 0,58 mm)",
     false},
    {"bite_penetration_warn", ParamValue::real(0.1), "mm", R_bite_penetration_warn,
     "Compenetrazione da rivedere dopo la registrazione (correzione facoltativa: apertura rigida del morso)",
     false},
    {"bite_gap_warn", ParamValue::real(0.1), "mm", R_bite_gap_warn,
     "Distanza minima tra le arcate registrate oltre la quale non sono in contatto",
     false},
    {"bite_agreement", ParamValue::real(0.1), "mm", R_bite_agreement,
     "Differenza massima tra le relazioni dei due morsi (destro e sinistro)",
     false},
    {"contact_map_contact", ParamValue::real(0.1), "mm", R_contact_map_contact,
     "Distanza dall'antagonista entro cui un punto e in contatto occlusale",
     false},
    {"rw_eta_convex", ParamValue::real(0.2), "", R_rw_eta_convex,
     "Peso degli spigoli convessi",
     false},
    {"rw_sigma", ParamValue::real(1.0), "", R_rw_sigma,
     "Sigma della funzione esponenziale",
     false},
    {"rw_faces", ParamValue::integer(30000), "faces", R_rw_faces,
     "Facce della mesh semplificata per la segmentazione",
     false},
}};

}  // namespace qva_algo::evidence
